// TfrmOfficeChoice: the first start's question of a product that serves
// every address while Config.ini fixes no part: does this PC serve the site,
// or use the site of another PC? The answer is kept in the user's data
// (product/office_client_store.h) and not asked again.
#pragma once

#include <gtk/gtk.h>

#include <optional>

#include "office_client.h"

namespace sitebox::forms {

class TfrmOfficeChoice {
 public:
  explicit TfrmOfficeChoice(const std::string& title);
  ~TfrmOfficeChoice();
  TfrmOfficeChoice(const TfrmOfficeChoice&) = delete;
  TfrmOfficeChoice& operator=(const TfrmOfficeChoice&) = delete;

  // kServe or kClient; nullopt when the window was closed without an answer.
  std::optional<OfficeRole> ShowModal();
  GtkWidget* Dialog() const { return dialog_; }
  GtkWidget* ServeButton() const { return btnServe; }
  GtkWidget* ClientButton() const { return btnClient; }

 private:
  GtkWidget* dialog_ = nullptr;
  GtkWidget* btnServe = nullptr;
  GtkWidget* btnClient = nullptr;
};

}  // namespace sitebox::forms
