// The error guard: every entry from GTK, GLib, WebKit or D-Bus into our code
// (signal handlers, timers, idle callbacks, actions) runs through Guard, since
// an exception must never unwind through the toolkit's C frames.
#pragma once

#include <exception>
#include <string>
#include <type_traits>

namespace sitebox::forms {

// The one place where an error that a handler raised ends up: every entry
// from the toolkit into our code catches what it raises and reports it here.
// The report is the application's error box; the program carries on.
void ReportHandlerError(const std::string& message);
// Runs `handler` as an entry from the toolkit: what it raises is reported.
template <typename F>
void Guarded(F&& handler) noexcept {
  try {
    handler();
  } catch (const std::exception& e) {
    ReportHandlerError(e.what());
  } catch (...) {
    ReportHandlerError("Unknown error");
  }
}

namespace detail {
template <typename R, typename... Args>
struct GuardedCall {
  template <auto Fn, auto... Fallback>
  static R Call(Args... args) noexcept {
    if constexpr (std::is_void_v<R>) {
      Guarded([&] { Fn(args...); });
    } else {
      R result{Fallback...};
      Guarded([&] { result = Fn(args...); });
      return result;
    }
  }
};
// The signature of a function pointer, or of a captureless lambda's call.
template <typename F>
struct Signature : Signature<decltype(&F::operator())> {};
template <typename R, typename... Args>
struct Signature<R (*)(Args...)> : GuardedCall<R, Args...> {};
template <typename C, typename R, typename... Args>
struct Signature<R (C::*)(Args...) const> : GuardedCall<R, Args...> {};
}  // namespace detail

// The function to hand the toolkit (a signal handler, a timer, an idle or
// D-Bus callback) for the free function or captureless lambda `Fn`: the
// same signature, with what `Fn` raises reported by Guarded. After an error
// the toolkit gets `Fallback`, or else the return type's zero: FALSE (the
// event was not handled; a timer or idle callback is removed rather than
// failing again on every tick) or null. A source whose owner removes it by
// its id passes G_SOURCE_CONTINUE, so that the id stays valid.
//   g_signal_connect(button, "clicked", G_CALLBACK(Guard<OnClicked>), this);
//   g_idle_add(Guard<[](gpointer p) -> gboolean { ...; }>, this);
template <auto Fn, auto... Fallback>
inline constexpr auto Guard = &detail::Signature<decltype(Fn)>::template Call<Fn, Fallback...>;

}  // namespace sitebox::forms
