/*
 * Answers questions about a project by walking its parsed tree from child to sibling, comparing
 * object types and clip GUIDs case-folded. The two recursive walks, one collecting picture
 * references and one stopping at the first match, both skip a KeyPoint together with everything
 * below it. GetClipStartTime runs the second walk over the slides in order, and GetMainImageName
 * picks from what the first one gathered. Nodes are handed out as plain pointers into the tree.
 */
#include "showdata/loader/kvGlmUtils.h"

#include <vector>

#include "foundation/runtime/kxTypes.h"
#include "foundation/strings/kvCaseFolding.h"
#include "playerbase/kvExtLists.h"

namespace {

bool Same(const String& A, const String& B) { return SameTextFolded(A, B); }
String TypeOf(TIniObject* O) { return GetString(O); }

// Appends references parent before child, and List and Smallest are shared by the whole recursion,
// so Smallest ends as the minimum of the entire subtree. Smallest must start at the largest
// integer.
void CollectImageRefs(std::vector<TIniObjectWrapper>& List, TIniList* Node, TIniList* ProjectRoot,
                      int32_t& Smallest) {
  for (TIniObject* o = Node->FirstObject(); o; o = Node->NextObject(o)) {
    const String type = TypeOf(o);
    if (Same(type, u"KeyPoint")) continue;
    // The default marks an object without an ImageIndex, which is then not listed, though its
    // children are still searched.
    const int32_t index = GetInteger(FindItem(o, u"ImageIndex"), -2147483647);
    const bool image = Same(type, u"Image"), video = Same(type, u"Video");
    if ((image || video) && index != -2147483647) {
      TIniObjectWrapper w;
      w.Node = o;
      w.ImageIndex = index;
      if (image) {
        w.FileName = GetString(FindItem(o, u"ImageName"));
      } else {
        const String guid = GetString(FindItem(o, u"ClipGUID"));
        if (!guid.empty() && ProjectRoot) w.Clip = FindVideoClip(ProjectRoot, guid);
        // A clip found in the project supplies the file name; otherwise the video object's own
        // FileName is used.
        w.FileName = GetString(FindItem(w.Clip ? w.Clip : o, u"FileName"));
      }
      if (index < Smallest) Smallest = index;
      List.push_back(w);
    }
    CollectImageRefs(List, o, ProjectRoot, Smallest);
  }
}

}  // namespace

TIniObject* FindVideoClip(TIniList* Parent, const String& ClipGuid) {
  if (!Parent) return nullptr;
  for (TIniObject* o = Parent->FirstObject(); o; o = Parent->NextObject(o))
    if (Same(TypeOf(o), u"VideoClip") && Same(GetString(FindItem(o, u"ClipGUID")), ClipGuid)) return o;
  return nullptr;
}

// This lookup can change the tree: a parent without a Root child gains one.
TIniObject* FindRootContainer(TIniList* Parent) {
  if (!Parent) return nullptr;
  for (TIniObject* o = Parent->FirstObject(); o; o = Parent->NextObject(o))
    if (Same(TypeOf(o), u"Root")) return o;
  return TIniObject::Create(Parent, u"Container", u"Root").Get();
}

// An empty ClipGuid matches any video. CheckImages also accepts images by file extension alone,
// without opening them.
bool TreeHasClipOrSlowImage(TIniList* Parent, const String& ClipGuid, bool CheckImages) {
  if (!Parent) return false;
  for (TIniObject* o = Parent->FirstObject(); o; o = Parent->NextObject(o)) {
    const String type = TypeOf(o);
    if (Same(type, u"KeyPoint")) continue;
    if (Same(type, u"Video") && (ClipGuid.empty() || Same(GetString(FindItem(o, u"ClipGUID")), ClipGuid)))
      return true;
    if (CheckImages && Same(type, u"Image") &&
        IndexOfFileExt(GetString(FindItem(o, u"ImageName")), u"tif tiff webp") >= 0)
      return true;
    if (TreeHasClipOrSlowImage(o, ClipGuid, CheckImages)) return true;
  }
  return false;
}

double GetClipStartTime(TIniFile* Project, const String& ClipGuid) {
  if (!Project || !Project->FindSection(u"Main")) return -1;
  TIniSection* Times = Project->FindSection(u"Times");
  if (!Times) return -1;
  const int32_t n = GetInteger(FindItem(Times, u"opt_slidescount"), 0);
  for (int32_t k = 0; k < n; ++k) {
    TIniSection* S = Project->FindSection(u"Slide" + IntToStr(k + 1));
    if (!S || !TreeHasClipOrSlowImage(S, ClipGuid, false)) continue;
    // Slides are named from 1 but k counts from 0: a clip first used in Slide3 is found at k = 2
    // and takes opt_synchpos number 2. The first slide starts at 0 and has no entry read for it.
    return k == 0 ? 0 : GetFloat(FindItemN(Times, u"opt_synchpos", k), 0);
  }
  return -1;
}

void GetMainImageName(String& Result, TIniList* Node, TIniList* ProjectRoot) {
  Result.clear();
  if (!Node) return;
  std::vector<TIniObjectWrapper> list;
  int32_t smallest = 2147483647;
  CollectImageRefs(list, Node, ProjectRoot, smallest);
  for (const auto& w : list)
    if (w.ImageIndex == smallest) Result = w.FileName;
}

void MakeClipKey(String& Result, const String& FileName, int32_t Number) {
  Result = IntToStr(Number) + u":" + FileName;
}

void SplitClipKey(String& Result, const String& Key) {
  // Only the first colon separates, so a name with its own colon survives: "7:C:/a.avi" gives
  // "C:/a.avi".
  const size_t p = Key.find(u':');
  Result = p == String::npos ? String() : Key.substr(p + 1);
}
