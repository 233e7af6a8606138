/*
 * Starts the modules the show needs, one after another in a fixed order, from the command line and
 * file container up to the show objects.
 */
#include "show/kvShow.h"

#include "showdata/container/kvPackMethod.h"
#include "showdata/container/kvUnpackMethod.h"
#include "showdata/container/kxInflate.h"
#include "showdata/loader/kvGlmFileAccessor2.h"
#include "showdata/loader/kvGlmLoader2.h"
#include "showdata/loader/kvGlmSlideRandom.h"
#include "showdata/support/kvTempManager.h"
#include "showdata/support/kvTemplateIniUtils.h"
#include "showdata/support/kxCommandLine.h"
#include "showdata/support/xmlEntity.h"
#include "show/objects/kvGlmActionStrings.h"
#include "show/objects/ColorGradeGenerator.h"
#include "show/objects/GlmSlideEffect.h"
#include "show/objects/GlmVideoObject.h"
#include "show/objects/kvGlmObjectFilters.h"
#include "show/objects/kvGlmObjectMods.h"
#include "show/objects/kvGlmObjectProps.h"
#include "show/objects/kvGlmObjects4.h"
#include "show/objects/GlmViewPort.h"
#include "show/images/ButtonGenerator2.h"
#include "show/text/kvGlyphCache.h"

// The calls run in sequence on the calling thread and no result is checked, so an exception from
// one leaves all later modules without their set-up. When adding a module, place it after those it
// depends on, and keep the positions explained beside the calls below.
void InitShow() {
  InitCommandLine();
  InitTempManager();
  InitTemplateIniUtils();
  InitXmlEntity();
  InitPackMethod();
  InitUnpackMethod();
  InitInflate();
  InitFileAccessor();
  InitGlmLoader();
  InitSlideRandom();
  InitGlmObjectFilters();
  InitGlmObjectMods();
  InitGlmObjectProps();
  InitGlmActionStrings();
  InitColorGradeGenerator();
  InitButtonGenerator2();
  InitGlyphCache();
  InitGlmObjects4();  // before the viewport and video links
  InitGlmViewPort();
  InitGlmVideoObject();  // last: its links are asked first
  InitGlmSlideEffect();
}
