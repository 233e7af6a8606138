#include "ui/kvUi.h"

void InitUi() {}
