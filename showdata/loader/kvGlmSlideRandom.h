// The slide order: which project section describes the slide at a position
// of the time line, through one order table per project path shared by
// every reader for the whole run, and the key-based shuffle of index tables.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "foundation/ini/kvIni.h"
#include "foundation/runtime/SysObj.h"

struct TPair {
  int32_t Index = 0;
  int32_t Key = 0;
};

class TSlideRandomList : public TRefObject {
  KV_CLASS(TSlideRandomList)
  // Order[i].Index is the slide number shown at position i.
  std::vector<TPair> Order;

  // "Main" must exist (assertion); "opt_slidescount" of "Times" entries in
  // identity order.
  static Ref<TSlideRandomList> Create(TIniFile* Project);
};

// Guards the registry and the growth and reads of every order table.
extern std::recursive_mutex SlideRandomLock;

// The shared list of the project's "ProjectFilePath" text (of "Main"); nil
// for an empty path. The registry keeps it for the rest of the run.
TSlideRandomList* GetSlideRandomList(TIniFile* Project);
// The section of the slide at position Index ("Slide" + number + 1), nil
// when the project has none or Index is negative. Project is required.
TIniSection* GetSlideSection(TIniFile* Project, int32_t Index);
// Reseeds the generator from the tick count, gives every item a random key
// below 1000000 and sorts the first Count items by ascending key.
void ShuffleSlideOrder(std::vector<TPair>& Items, int32_t Count);

// The registry of order tables (251 buckets).
void InitSlideRandom();
