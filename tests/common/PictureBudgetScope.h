// Puts back the picture budget and the decode bound a test changes, and
// starts the budget's peak afresh.
#pragma once

#include <cstdint>

#include "graphics/pictures/kvPictureBudget.h"

class TPictureBudgetScope {
 public:
  // Limit 0 keeps the machine's budget; Bound {} decodes whole pictures.
  TPictureBudgetScope(int64_t Limit, TPoint Bound)
      : Limit(SetPictureBudgetLimit(Limit)), Bound(SetPictureDecodeBound(Bound)) {
    ResetPictureBudgetPeak();
  }
  ~TPictureBudgetScope() {
    SetPictureBudgetLimit(Limit);
    SetPictureDecodeBound(Bound);
  }
  TPictureBudgetScope(const TPictureBudgetScope&) = delete;
  TPictureBudgetScope& operator=(const TPictureBudgetScope&) = delete;

 private:
  int64_t Limit;
  TPoint Bound;
};
