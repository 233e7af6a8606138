#include "show/kvShow.h"

#include "show/container/kvPackMethod.h"
#include "show/container/kvUnpackMethod.h"
#include "show/container/kxInflate.h"
#include "show/loader/kvGlmFileAccessor2.h"
#include "show/loader/kvGlmLoader2.h"
#include "show/loader/kvGlmSlideRandom.h"
#include "show/support/kvTempManager.h"
#include "show/support/kvTemplateIniUtils.h"
#include "show/support/kxCommandLine.h"
#include "show/support/xmlEntity.h"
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
