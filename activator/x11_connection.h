// The activator's one connection to an X display, through XCB, with the atoms
// it names.
#pragma once

#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

#include <cstdlib>
#include <memory>

// A reply handed out by XCB, freed with it; empty when the request failed.
struct XcbFree {
  void operator()(void* reply) const { std::free(reply); }
};
template <typename Reply>
using XcbReply = std::unique_ptr<Reply, XcbFree>;

class X11Connection {
 public:
  // Connects to the display named by DISPLAY (authorised through XAUTHORITY,
  // as every X client is) and interns the EWMH atoms, WM_STATE, WM_TAKE_FOCUS
  // and the activator's own property: two round trips, the set-up and one for
  // all atoms. Never fails and never prints: with no display, a refused
  // connection or one lost meanwhile, `usable()` is false.
  X11Connection();
  ~X11Connection();
  X11Connection(const X11Connection&) = delete;
  X11Connection& operator=(const X11Connection&) = delete;

  // False without a connection or once it has been lost; requests on an
  // unusable connection are ignored and their replies are empty.
  bool usable() const;

  // Valid while `usable()`: the connection, its EWMH atoms and screens
  // (`ewmh().screens`, `ewmh().nb_screens`; WM_PROTOCOLS among the atoms),
  // WM_STATE, WM_TAKE_FOCUS, and a property name that only the activator uses.
  xcb_connection_t* get() const { return connection_; }
  xcb_ewmh_connection_t& ewmh() { return ewmh_; }
  xcb_atom_t wmState() const { return atoms_[kWmState]; }
  xcb_atom_t wmTakeFocus() const { return atoms_[kWmTakeFocus]; }
  xcb_atom_t ownProperty() const { return atoms_[kOwnProperty]; }

  // Sends what is buffered and waits until the server has taken every request
  // sent before: one round trip.
  void sync();

 private:
  xcb_connection_t* connection_ = nullptr;
  xcb_ewmh_connection_t ewmh_{};
  bool ewmhReady_ = false;
  enum { kWmState, kWmTakeFocus, kOwnProperty, kAtoms };
  xcb_atom_t atoms_[kAtoms] = {XCB_ATOM_NONE, XCB_ATOM_NONE, XCB_ATOM_NONE};
};
