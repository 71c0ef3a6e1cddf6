/* Loaded into the product's database and web servers (LD_PRELOAD) so that
 * only the user who started the product gets in over TCP.
 *
 * Any process of any user can connect to a loopback port, and the servers
 * cannot tell who is calling: the database's root account has no password
 * because the applications' installers expect none. The kernel knows, though:
 * its socket table names the owner of the calling end of every loopback
 * connection. So each accepted connection is looked up there (one netlink
 * request, a few microseconds) before the server sees it, and one whose
 * caller is another user is closed unread. Nothing happens per packet: the
 * check is paid once per connection, inside the server's own accept.
 *
 * The alternatives cost more or cannot be had: a relay in the launcher pays
 * a wake-up and a copy per packet each way; a firewall rule on the owner
 * needs privileges the user does not have.
 *
 * What to check comes from the environment, which the launcher sets for the
 * server alone and this library removes at load, so that nothing the server
 * starts inherits it:
 *   SITEBOX_GUARD_REFUSAL=mysql   a refused caller is first sent a database
 *                                 error packet, so that its client says why;
 *   SITEBOX_GUARD_FROM=A          only callers from the IPv4 address A are
 *                                 checked (the web server: see below); all
 *                                 TCP callers are checked without it;
 *   SITEBOX_GUARD_MARK=A:PORT     the server's own outgoing connections to a
 *                                 loopback address at PORT leave from A.
 *
 * The web server asks every request for the key of the start (a cookie only
 * the product's window holds), which the site's own scripts do not have when
 * they request the site's pages themselves (a scheduler's task, a self-test).
 * Their connections leave from a loopback address of their own (the mark),
 * which the web server exempts from the key; this library checks that such a
 * caller is this user, so another user cannot pose as the site's scripts by
 * binding the same address.
 *
 * Plain C with the C library alone: the web server does not otherwise load a
 * C++ runtime, and this library must not add one. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <dlfcn.h>
#include <errno.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#define EXPORT __attribute__((visibility("default")))

typedef int (*accept4_fn)(int, struct sockaddr*, socklen_t*, int);
typedef int (*connect_fn)(int, const struct sockaddr*, socklen_t);
typedef void* (*dlopen_fn)(const char*, int);

static accept4_fn real_accept4;
static connect_fn real_connect;
static dlopen_fn real_dlopen;
static int refuse_as_database;
static int check_only_from; /* 1: only callers from check_from are checked */
static struct in_addr check_from;
static int mark_outgoing; /* 1: connections to mark_port leave from mark_addr */
static struct in_addr mark_addr;
static uint16_t mark_port; /* host order */

/* "a.b.c.d:port" into an address and a port; 0 when it is not one. */
static int parse_address_port(const char* text, struct in_addr* addr, uint16_t* port) {
  const char* colon = strrchr(text, ':');
  if (colon == NULL || colon - text >= 16) return 0;
  char host[16];
  memcpy(host, text, (size_t)(colon - text));
  host[colon - text] = '\0';
  if (inet_pton(AF_INET, host, addr) != 1) return 0;
  char* end = NULL;
  errno = 0;
  unsigned long value = strtoul(colon + 1, &end, 10);
  if (errno != 0 || end == colon + 1 || *end != '\0' || value == 0 || value > 65535) return 0;
  *port = (uint16_t)value;
  return 1;
}

/* LD_PRELOAD without this library's own entry, so that programs the server
 * starts (a mail program from a script, say) run as they would without the
 * product. */
static void forget_own_preload(void) {
  Dl_info self;
  const char* list = getenv("LD_PRELOAD");
  if (list == NULL || dladdr((void*)&forget_own_preload, &self) == 0 || self.dli_fname == NULL) {
    return;
  }
  size_t own = strlen(self.dli_fname);
  if (strncmp(list, self.dli_fname, own) != 0) return;
  const char* rest = list + own;
  while (*rest == ':' || *rest == ' ') ++rest;
  if (*rest == '\0') {
    unsetenv("LD_PRELOAD");
  } else {
    char* copy = strdup(rest);
    if (copy != NULL) {
      setenv("LD_PRELOAD", copy, 1);
      free(copy);
    }
  }
}

__attribute__((constructor)) static void peer_guard_load(void) {
  real_accept4 = (accept4_fn)dlsym(RTLD_NEXT, "accept4");
  real_connect = (connect_fn)dlsym(RTLD_NEXT, "connect");
  real_dlopen = (dlopen_fn)dlsym(RTLD_NEXT, "dlopen");
  const char* refusal = getenv("SITEBOX_GUARD_REFUSAL");
  refuse_as_database = refusal != NULL && strcmp(refusal, "mysql") == 0;
  const char* from = getenv("SITEBOX_GUARD_FROM");
  check_only_from = from != NULL && inet_pton(AF_INET, from, &check_from) == 1;
  const char* mark = getenv("SITEBOX_GUARD_MARK");
  mark_outgoing = mark != NULL && parse_address_port(mark, &mark_addr, &mark_port);
  unsetenv("SITEBOX_GUARD_REFUSAL");
  unsetenv("SITEBOX_GUARD_FROM");
  unsetenv("SITEBOX_GUARD_MARK");
  forget_own_preload();
}

/* The owner of the calling end of the TCP connection `fd` (accepted here):
 * the kernel's socket whose local address is our peer's and whose remote
 * address is ours. 0 and `*uid` set when found. */
static int caller_uid(int fd, const struct sockaddr_storage* peer, uid_t* uid) {
  struct sockaddr_storage local;
  socklen_t length = sizeof local;
  if (getsockname(fd, (struct sockaddr*)&local, &length) != 0) return -1;
  if (local.ss_family != peer->ss_family) return -1;

  struct {
    struct nlmsghdr header;
    struct inet_diag_req_v2 request;
  } message;
  memset(&message, 0, sizeof message);
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.request.sdiag_family = (uint8_t)peer->ss_family;
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = ~0U;
  message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  if (peer->ss_family == AF_INET) {
    const struct sockaddr_in* p = (const struct sockaddr_in*)peer;
    const struct sockaddr_in* l = (const struct sockaddr_in*)&local;
    message.request.id.idiag_sport = p->sin_port;
    message.request.id.idiag_dport = l->sin_port;
    memcpy(message.request.id.idiag_src, &p->sin_addr, 4);
    memcpy(message.request.id.idiag_dst, &l->sin_addr, 4);
  } else {
    const struct sockaddr_in6* p = (const struct sockaddr_in6*)peer;
    const struct sockaddr_in6* l = (const struct sockaddr_in6*)&local;
    message.request.id.idiag_sport = p->sin6_port;
    message.request.id.idiag_dport = l->sin6_port;
    memcpy(message.request.id.idiag_src, &p->sin6_addr, 16);
    memcpy(message.request.id.idiag_dst, &l->sin6_addr, 16);
  }

  /* One netlink socket per process, kept: making one costs as much as the
   * look-up itself. A child forked from the server (the web server's
   * workers) makes its own, since answers on a shared one could reach the
   * wrong process; the lock keeps the server's threads to one question at a
   * time. */
  static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  static int netlink = -1;
  static pid_t owner = 0;
  pthread_mutex_lock(&lock);
  if (netlink < 0 || owner != getpid()) {
    netlink = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    owner = getpid();
  }
  if (netlink < 0) {
    pthread_mutex_unlock(&lock);
    return -1;
  }
  struct sockaddr_nl kernel;
  memset(&kernel, 0, sizeof kernel);
  kernel.nl_family = AF_NETLINK;
  int found = -1;
  if (sendto(netlink, &message, sizeof message, 0, (struct sockaddr*)&kernel, sizeof kernel) ==
      (ssize_t)sizeof message) {
    union {
      struct nlmsghdr header;
      char bytes[8192];
    } reply;
    /* The kernel answers at once, within the send; a socket that holds no
     * answer (a question lost with a signal) must not keep the server
     * waiting, so an empty one counts as no answer and is started afresh. */
    ssize_t got;
    do {
      got = recv(netlink, &reply, sizeof reply, MSG_DONTWAIT);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
      close(netlink);
      netlink = -1;
    }
    struct nlmsghdr* h = &reply.header;
    size_t left = got > 0 ? (size_t)got : 0;
    for (; NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
      if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY) break; /* an error: no such socket */
      if (h->nlmsg_len < NLMSG_LENGTH(sizeof(struct inet_diag_msg))) break;
      const struct inet_diag_msg* diag = (const struct inet_diag_msg*)NLMSG_DATA(h);
      *uid = (uid_t)diag->idiag_uid;
      found = 0;
      break;
    }
  }
  pthread_mutex_unlock(&lock);
  return found;
}

/* True when the connection `fd` from `peer` may be handed to the server. */
static int allowed(int fd, const struct sockaddr_storage* peer) {
  if (peer->ss_family != AF_INET && peer->ss_family != AF_INET6) return 1; /* the socket file */
  if (check_only_from) {
    if (peer->ss_family != AF_INET) return 1;
    const struct sockaddr_in* p = (const struct sockaddr_in*)peer;
    if (p->sin_addr.s_addr != check_from.s_addr) return 1;
  }
  uid_t owner;
  /* A caller that cannot be looked up (gone already, or not of this
   * machine) is not this user's. */
  return caller_uid(fd, peer, &owner) == 0 && owner == geteuid();
}

/* The packet a MariaDB server sends in place of its greeting to a host it
 * does not take (error 1130), so that the client names the reason instead of
 * a lost connection. */
static void send_database_refusal(int fd) {
  static const char text[] =
      "This database server takes connections only from the user who started the product";
  enum { kError = 1130 };
  unsigned char packet[4 + 3 + sizeof text];
  const size_t payload = 3 + sizeof text - 1;
  packet[0] = (unsigned char)(payload & 0xff);
  packet[1] = (unsigned char)((payload >> 8) & 0xff);
  packet[2] = (unsigned char)((payload >> 16) & 0xff);
  packet[3] = 0; /* sequence number */
  packet[4] = 0xff;
  packet[5] = (unsigned char)(kError & 0xff);
  packet[6] = (unsigned char)(kError >> 8);
  memcpy(packet + 7, text, sizeof text - 1);
  (void)send(fd, packet, 4 + payload, MSG_DONTWAIT | MSG_NOSIGNAL);
}

static int guarded_accept(int listener, struct sockaddr* address, socklen_t* length, int flags) {
  if (real_accept4 == NULL) {
    errno = ENOSYS;
    return -1;
  }
  struct sockaddr_storage peer;
  socklen_t peerLength = sizeof peer;
  int fd = real_accept4(listener, (struct sockaddr*)&peer, &peerLength, flags);
  if (fd < 0) return fd;
  if (!allowed(fd, &peer)) {
    if (refuse_as_database) send_database_refusal(fd);
    close(fd);
    /* What accept says of a connection that was aborted before it was
     * taken; both servers go back to waiting for the next one. */
    errno = ECONNABORTED;
    return -1;
  }
  if (address != NULL && length != NULL) {
    socklen_t copy = peerLength < *length ? peerLength : *length;
    memcpy(address, &peer, copy);
    *length = peerLength;
  }
  return fd;
}

EXPORT int accept(int listener, struct sockaddr* address, socklen_t* length) {
  return guarded_accept(listener, address, length, 0);
}

EXPORT int accept4(int listener, struct sockaddr* address, socklen_t* length, int flags) {
  return guarded_accept(listener, address, length, flags);
}

/* The site's own request for one of its pages: a TCP connection to a
 * loopback address at the web server's port from a socket not bound yet. */
static int is_own_site_request(int fd, const struct sockaddr* address, socklen_t length) {
  if (!mark_outgoing || address == NULL || length < (socklen_t)sizeof(struct sockaddr_in) ||
      address->sa_family != AF_INET) {
    return 0;
  }
  const struct sockaddr_in* target = (const struct sockaddr_in*)address;
  if (ntohs(target->sin_port) != mark_port || (ntohl(target->sin_addr.s_addr) >> 24) != 127) {
    return 0;
  }
  int type = 0;
  socklen_t typeLength = sizeof type;
  if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLength) != 0 || type != SOCK_STREAM) {
    return 0;
  }
  struct sockaddr_in bound;
  socklen_t boundLength = sizeof bound;
  if (getsockname(fd, (struct sockaddr*)&bound, &boundLength) != 0) return 0;
  return bound.sin_family == AF_INET && bound.sin_port == 0 &&
         bound.sin_addr.s_addr == htonl(INADDR_ANY);
}

EXPORT int connect(int fd, const struct sockaddr* address, socklen_t length) {
  if (real_connect == NULL) {
    errno = ENOSYS;
    return -1;
  }
  if (is_own_site_request(fd, address, length)) {
    struct sockaddr_in source;
    memset(&source, 0, sizeof source);
    source.sin_family = AF_INET;
    source.sin_addr = mark_addr;
    /* Should the bind fail, the request goes out unmarked and the web
     * server asks it for the key as it asks everyone. */
    (void)bind(fd, (struct sockaddr*)&source, sizeof source);
  }
  return real_connect(fd, address, length);
}

/* PHP loads its extensions with RTLD_DEEPBIND, which binds the libraries an
 * extension brings (libcurl's connect, say) to the C library directly, past
 * this library: the site's requests to itself through curl would go out
 * unmarked and be refused. Inside the web server the extensions are loaded
 * without it; they come from the same release as the server and PHP, so no
 * two versions of a library meet, and newer PHP releases no longer use the
 * flag by default. */
EXPORT void* dlopen(const char* file, int mode) {
  if (real_dlopen == NULL) return NULL;
  return real_dlopen(file, mark_outgoing ? (mode & ~RTLD_DEEPBIND) : mode);
}
