// The message of the assertion a call raises, for tests of assertion texts.
#pragma once

#include <functional>
#include <string>

#include "foundation/runtime/kxExceptions.h"

inline String AssertionMessage(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const EAssertionFailed& e) {
    return e.Message();
  }
  return u"(no assertion)";
}
