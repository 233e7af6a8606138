// The program's entry body, run after every module's start-up.
#pragma once

// Answers the process exit code.
int PlayerEntry(int argc, char** argv);
