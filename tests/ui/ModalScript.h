// Steps run inside a modal loop: each is posted to the application queue
// before the modal form opens and runs, in order, on a later pass of the
// loop.
#pragma once

#include <functional>
#include <vector>

#include "foundation/app/kvApplication.h"

namespace uitest {

struct TModalScript {
  std::vector<std::function<void()>> Steps;
  void Run(intptr_t I, int32_t, TObject*) { Steps[size_t(I)](); }
  void Post() {
    for (size_t i = 0; i < Steps.size(); ++i)
      Application->PostCall(TCallMethod::Of<&TModalScript::Run>(this), intptr_t(i), 0, nullptr);
  }
};

}  // namespace uitest
