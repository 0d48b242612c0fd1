#include "x11_connection.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <string_view>

namespace {

// XCB writes a refusing server's reason to standard error by itself, which the
// activator must never do; silence it while the connection is being set up.
class StandardErrorSilenced {
 public:
  StandardErrorSilenced() : saved_(fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0)) {
    if (saved_ < 0) return;
    const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (devNull < 0) return;
    dup2(devNull, STDERR_FILENO);
    close(devNull);
  }
  ~StandardErrorSilenced() {
    if (saved_ < 0) return;
    dup2(saved_, STDERR_FILENO);
    close(saved_);
  }
  StandardErrorSilenced(const StandardErrorSilenced&) = delete;
  StandardErrorSilenced& operator=(const StandardErrorSilenced&) = delete;

 private:
  int saved_;
};

}  // namespace

X11Connection::X11Connection() {
  // XCB reports every failure through the connection's error state; a
  // connection in that state is still a valid handle.
  {
    StandardErrorSilenced silenced;
    connection_ = xcb_connect(nullptr, nullptr);
  }
  if (xcb_connection_has_error(connection_)) return;

  // Both kinds of atom requests go out before either reply is read.
  xcb_intern_atom_cookie_t* ewmhCookies = xcb_ewmh_init_atoms(connection_, &ewmh_);
  // In the order of the atom indexes.
  static constexpr std::string_view kNames[kAtoms] = {"WM_STATE", "WM_TAKE_FOCUS",
                                                      "_ZUN_ACTIVATOR_TIME"};
  xcb_intern_atom_cookie_t cookies[kAtoms];
  for (int atom = 0; atom < kAtoms; ++atom) {
    cookies[atom] = xcb_intern_atom(connection_, false, static_cast<uint16_t>(kNames[atom].size()),
                                    kNames[atom].data());
  }
  // On failure the library has already released what it set up.
  ewmhReady_ = xcb_ewmh_init_atoms_replies(&ewmh_, ewmhCookies, nullptr) != 0;
  for (int atom = 0; atom < kAtoms; ++atom) {
    const XcbReply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(connection_, cookies[atom], nullptr));
    if (reply) atoms_[atom] = reply->atom;
  }
}

X11Connection::~X11Connection() {
  if (ewmhReady_) xcb_ewmh_connection_wipe(&ewmh_);
  xcb_disconnect(connection_);
}

bool X11Connection::usable() const {
  return ewmhReady_ &&
         std::none_of(std::begin(atoms_), std::end(atoms_),
                      [](xcb_atom_t atom) { return atom == XCB_ATOM_NONE; }) &&
         !xcb_connection_has_error(connection_);
}

void X11Connection::sync() {
  if (!usable()) return;
  // Any request with a reply would do; this one is small and has no effect.
  free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}
