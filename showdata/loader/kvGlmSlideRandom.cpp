/*
 * Resolves a position on the time line to a project section through order tables held in a
 * registry keyed by the project's path text. Tables start in identity order and grow on demand, so
 * a position past the stored count still resolves. Entries own their tables and nothing here
 * removes an entry, which keeps the plain pointers handed out usable. One recursive mutex covers
 * the registry and the tables.
 */
#include "showdata/loader/kvGlmSlideRandom.h"

#include <utility>

#include "foundation/lists/kvHashLists.h"
#include "foundation/runtime/kvRuntime.h"
#include "foundation/runtime/kxExceptions.h"
#include "foundation/runtime/kxTypes.h"

std::recursive_mutex SlideRandomLock;

namespace {

// One registry entry: the path's table.
class TSlideRandomEntry : public TKeyItem {
  KV_CLASS(TSlideRandomEntry)
 public:
  using TKeyItem::TKeyItem;
  Ref<TSlideRandomList> List;
};

class TSlideRandomRegistry : public THashList {
  KV_CLASS(TSlideRandomRegistry)
 public:
  TSlideRandomRegistry() : THashList(251) {}
  TKeyItem* CreateItem(THashItem* Bucket, const String& Key) override {
    return TKeyItem::Create<TSlideRandomEntry>(Bucket, Key);
  }
};

TSlideRandomRegistry* SlideRandomLists = nullptr;

}  // namespace

Ref<TSlideRandomList> TSlideRandomList::Create(TIniFile* Project) {
  KvAssert(Project && Project->FindSection(u"Main"));
  Ref<TSlideRandomList> L = New<TSlideRandomList>();
  const int32_t n = Project->ReadInteger(u"Times", u"opt_slidescount", 0);
  for (int32_t i = 0; i < n; ++i) L->Order.push_back(TPair{i, 0});
  return L;
}

TSlideRandomList* GetSlideRandomList(TIniFile* Project) {
  const String path = Project->ReadString(u"Main", u"ProjectFilePath", String());
  if (path.empty()) return nullptr;
  std::lock_guard<std::recursive_mutex> lock(SlideRandomLock);
  // InitSlideRandom takes the same lock again, so the mutex has to be recursive.
  if (!SlideRandomLists) InitSlideRandom();
  auto* entry = static_cast<TSlideRandomEntry*>(SlideRandomLists->FindOrAdd(path));
  if (!entry->List) entry->List = TSlideRandomList::Create(Project);
  return entry->List.Get();
}

TIniSection* GetSlideSection(TIniFile* Project, int32_t Index) {
  KvAssert(Project);
  if (Index < 0) return nullptr;
  int32_t number = Index;
  if (TSlideRandomList* L = GetSlideRandomList(Project)) {
    std::lock_guard<std::recursive_mutex> lock(SlideRandomLock);
    while (int32_t(L->Order.size()) <= Index) {
      const int32_t j = int32_t(L->Order.size());
      // With three entries and Index 5 this appends 3, 4 and 5, keeping the identity order.
      L->Order.push_back(TPair{j, 0});
    }
    number = L->Order[size_t(Index)].Index;
  }
  return Project->FindSection(u"Slide" + IntToStr(number + 1));
}

void ShuffleSlideOrder(std::vector<TPair>& Items, int32_t Count) {
  if (Count > int32_t(Items.size())) Count = int32_t(Items.size());
  Randomize();
  for (int32_t i = 0; i < Count; ++i) Items[size_t(i)].Key = Random(1000000);
  // Selection sort from the back: keys 5, 9, 2 become 5, 2, 9 and then 2, 5, 9.
  for (int32_t n = Count; n >= 2; --n) {
    int32_t m = 0;
    for (int32_t p = n - 1; p >= 1; --p)
      if (Items[size_t(p)].Key > Items[size_t(m)].Key) m = p;
    if (m != n - 1) std::swap(Items[size_t(m)], Items[size_t(n - 1)]);
  }
}

void InitSlideRandom() {
  std::lock_guard<std::recursive_mutex> lock(SlideRandomLock);
  // Detach leaves the registry's reference with the global pointer.
  if (!SlideRandomLists) SlideRandomLists = New<TSlideRandomRegistry>().Detach();
}
