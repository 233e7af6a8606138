// The ordered start-up list of every module: subsystems in layer order, each
// running its modules' start-ups in their own order. The program's entry and
// the test main call it once, before anything else.
#pragma once

void InitAllModules();
