// The device table and the one forwarder every export goes through.
#pragma once

#include <exception>
#include <string>
#include <type_traits>
#include <utility>

#include "bertkit/bertkit.h"
#include "device/device.h"

namespace bertkit {

inline constexpr int kDeviceCount = 32;

DODodi_VAZ* device_at(int index);  // nullptr outside 0..kDeviceCount-1

// ---- argument wrappers of the forwarder ----

// A pointer the operation uses: NULL fails the call. `needed` false lets NULL through
// (for example a data pointer with a length of zero).
template <class T>
struct Required {
  T* p;
  bool needed = true;
};
template <class T>
Required<T> need(T* p, bool needed = true) {
  return {p, needed};
}

// A value the operation takes from a caller's pointer: NULL fails the call.
template <class T>
struct Deref {
  const T* p;
};
template <class T>
Deref<T> value_at(const T* p) {
  return {p};
}

// A NUL-terminated text copied into a string for the operation; NULL is the empty text,
// or fails the call when `needed`.
struct Text {
  const char* p;
  bool needed = false;
};
inline Text text(const char* p) { return {p, false}; }
inline Text need_text(const char* p) { return {p, true}; }

namespace fwd {
template <class A>
struct Kind {
  static constexpr int value = 0;  // passed through
};
template <class T>
struct Kind<Required<T>> {
  static constexpr int value = 1;
};
template <class T>
struct Kind<Deref<T>> {
  static constexpr int value = 2;
};
template <>
struct Kind<Text> {
  static constexpr int value = 3;
};
template <class A>
inline constexpr int kind = Kind<std::remove_cvref_t<A>>::value;

template <class A>
bool present(const A& a) {
  if constexpr (kind<A> == 1) return !a.needed || a.p != nullptr;
  if constexpr (kind<A> == 2) return a.p != nullptr;
  if constexpr (kind<A> == 3) return !a.needed || a.p != nullptr;
  return true;
}

template <class A>
decltype(auto) pass(A&& a) {
  if constexpr (kind<A> == 1) return a.p;
  else if constexpr (kind<A> == 2) return *a.p;
  else if constexpr (kind<A> == 3) return a.p != nullptr ? std::string(a.p) : std::string();
  else return std::forward<A>(a);
}

template <class M>
struct Result;
template <class R, class... P>
struct Result<R (DODodi_VAZ::*)(P...)> { using type = R; };
template <class R, class... P>
struct Result<R (DODodi_VAZ::*)(P...) const> { using type = R; };
template <class R, class... P>
struct Result<R (DODodi_VAZ::*)(P...) noexcept> { using type = R; };
template <class R, class... P>
struct Result<R (DODodi_VAZ::*)(P...) const noexcept> { using type = R; };
}  // namespace fwd

// Runs operation Op of the entry at `index` with `args`, and returns its result; returns
// `failure` instead when the index is outside the table, a required pointer is NULL, or the
// operation throws. Nothing reaches the instrument in those cases. Each run is one export
// call of the session: its last-error text starts empty and is set where a failure is
// detected, so it is empty after a call in which nothing failed (a call whose contract
// reports success over a failed step keeps that step's reason); after a time-out in the
// call its remaining exchanges fail at once.
//
//   return forward<&DODodi_VAZ::ReadSerialNumber>(index, need(serial), need(valid));
//   return forward_or<&DODodi_VAZ::Op>(-1.0, index, channel, need(data, count > 0));
//
// Plain arguments pass through as declared; need(p) marks a pointer the operation uses,
// value_at(p) passes *p, text(s) / need_text(s) pass a copy of a C text. forward() fails
// with the zero of the operation's result type (0, false, 0.0). Byte-indexed exports pass
// their unsigned char index; APIMonitor and APIQuickSettings pass their signed int.
template <auto Op, class R, class... A>
R forward_or(R failure, int index, A&&... args) {
  DODodi_VAZ* d = device_at(index);
  if (d == nullptr) return failure;
  d->Hw.begin_call();
  if (!(fwd::present(args) && ...)) {
    d->Hw.set_error(ErrorCode::kBadArgument, "a pointer argument the call needs is NULL");
    return failure;
  }
  try {
    return static_cast<R>((d->*Op)(fwd::pass(std::forward<A>(args))...));
  } catch (const std::exception& e) {
    d->Hw.set_error(ErrorCode::kInternal, "internal failure: %.120s", e.what());
    return failure;
  } catch (...) {
    d->Hw.set_error(ErrorCode::kInternal, "internal failure");
    return failure;
  }
}

template <auto Op, class... A>
auto forward(int index, A&&... args) {
  using R = typename fwd::Result<decltype(Op)>::type;
  return forward_or<Op, R>(R{}, index, std::forward<A>(args)...);
}

}  // namespace bertkit
