// Makes the program's three built-in ICC profiles with Little CMS and writes
// them as byte arrays into <repository>/graphics/colour/kvColorProfileData.inc:
//
// - sRGB: the IEC 61966-2.1 display profile, description "sRGB IEC61966-2.1",
//   media white D65, three 1024-entry curves of the sRGB transfer function;
// - AdobeRGB: the Adobe RGB (1998) primaries, media white D65, gamma 563/256;
// - FunkyRGB: a test profile whose red, green and blue colorants are the
//   D50-adapted sRGB colorants of green, blue and red, so that colours
//   converted into it show red as blue, green as red and blue as green;
//   media white D50, one shared 129-entry sRGB-like curve, a chromatic
//   adaptation tag.
//
// ICC version 2, so that descriptions are plain ASCII texts. The description
// is the first tag, so the sRGB text lies within the first 512 bytes (the
// program recognises sRGB profiles by it). The creation date is fixed so
// that the output does not change from run to run.
//
// Usage: iccprofiles <repository>
#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The sRGB transfer function from 0..1 to 0..65535, sampled N times.
std::vector<cmsUInt16Number> SRGBCurveTable(int N) {
  std::vector<cmsUInt16Number> t(static_cast<size_t>(N));
  for (int i = 0; i < N; ++i) {
    const double v = double(i) / (N - 1);
    const double lin = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    t[size_t(i)] = cmsUInt16Number(std::lround(lin * 65535.0));
  }
  return t;
}

// The colorants of primaries under a white point, adapted to D50 the way
// Little CMS builds matrix-shaper profiles.
struct Colorants {
  cmsCIEXYZ R, G, B;
};

Colorants AdaptedColorants(const cmsCIExyY& White, const cmsCIExyYTRIPLE& Primaries) {
  cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
  cmsToneCurve* curves[3] = {linear, linear, linear};
  cmsHPROFILE h = cmsCreateRGBProfile(&White, &Primaries, curves);
  Colorants c{*static_cast<cmsCIEXYZ*>(cmsReadTag(h, cmsSigRedColorantTag)),
              *static_cast<cmsCIEXYZ*>(cmsReadTag(h, cmsSigGreenColorantTag)),
              *static_cast<cmsCIEXYZ*>(cmsReadTag(h, cmsSigBlueColorantTag))};
  cmsCloseProfile(h);
  cmsFreeToneCurve(linear);
  return c;
}

struct ProfileSpec {
  const char* Description;
  double Version;
  cmsCIEXYZ MediaWhite;
  Colorants Colors;
  cmsToneCurve* Curve;  // shared by the three channels
  bool AdaptationTag;
};

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "iccprofiles: %s failed\n", what);
    std::exit(1);
  }
}

void WriteText(cmsHPROFILE h, cmsTagSignature sig, const char* text) {
  cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
  cmsMLUsetASCII(mlu, "en", "US", text);
  Check(cmsWriteTag(h, sig, mlu), "writing a text tag");
  cmsMLUfree(mlu);
}

Bytes MakeProfile(const ProfileSpec& s) {
  cmsHPROFILE h = cmsCreateProfilePlaceholder(nullptr);
  cmsSetProfileVersion(h, s.Version);
  cmsSetDeviceClass(h, cmsSigDisplayClass);
  cmsSetColorSpace(h, cmsSigRgbData);
  cmsSetPCS(h, cmsSigXYZData);
  cmsSetHeaderRenderingIntent(h, INTENT_PERCEPTUAL);
  // The description first (see above), then the rest.
  WriteText(h, cmsSigProfileDescriptionTag, s.Description);
  WriteText(h, cmsSigCopyrightTag, "No copyright, use freely");
  Check(cmsWriteTag(h, cmsSigMediaWhitePointTag, &s.MediaWhite), "white point");
  Check(cmsWriteTag(h, cmsSigRedColorantTag, &s.Colors.R), "red colorant");
  Check(cmsWriteTag(h, cmsSigGreenColorantTag, &s.Colors.G), "green colorant");
  Check(cmsWriteTag(h, cmsSigBlueColorantTag, &s.Colors.B), "blue colorant");
  Check(cmsWriteTag(h, cmsSigRedTRCTag, s.Curve), "tone curve");
  Check(cmsLinkTag(h, cmsSigGreenTRCTag, cmsSigRedTRCTag), "green curve link");
  Check(cmsLinkTag(h, cmsSigBlueTRCTag, cmsSigRedTRCTag), "blue curve link");
  if (s.AdaptationTag) {
    // The media white is the connection space's own: no adaptation.
    const cmsFloat64Number identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    Check(cmsWriteTag(h, cmsSigChromaticAdaptationTag, identity), "adaptation tag");
  }
  cmsUInt32Number size = 0;
  Check(cmsSaveProfileToMem(h, nullptr, &size), "sizing the profile");
  Bytes bytes(size);
  Check(cmsSaveProfileToMem(h, bytes.data(), &size), "saving the profile");
  cmsCloseProfile(h);
  // A fixed creation date (bytes 24..35: year, month, day, hours, minutes,
  // seconds as big-endian 16-bit numbers): 2026-01-01 00:00:00.
  const uint8_t date[12] = {0x07, 0xEA, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0};
  std::copy(std::begin(date), std::end(date), bytes.begin() + 24);
  return bytes;
}

void WriteArray(std::ofstream& out, const char* name, const Bytes& b) {
  out << "inline constexpr uint8_t " << name << "[" << b.size() << "] = {";
  for (size_t i = 0; i < b.size(); ++i) {
    if (i % 16 == 0) out << "\n   ";
    char hex[8];
    std::snprintf(hex, sizeof hex, " 0x%02X,", b[i]);
    out << hex;
  }
  out << "\n};\n\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: iccprofiles <repository>\n");
    return 2;
  }
  const cmsCIExyY d65{0.3127, 0.3290, 1.0};
  const cmsCIEXYZ d65XYZ{0.9505, 1.0, 1.0890};
  const cmsCIEXYZ d50XYZ{0.9642, 1.0, 0.82491};
  const cmsCIExyYTRIPLE srgbPrimaries{{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
  const cmsCIExyYTRIPLE adobePrimaries{{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};

  const std::vector<cmsUInt16Number> srgbTable = SRGBCurveTable(1024);
  const std::vector<cmsUInt16Number> funkyTable = SRGBCurveTable(129);
  cmsToneCurve* srgbCurve = cmsBuildTabulatedToneCurve16(nullptr, 1024, srgbTable.data());
  cmsToneCurve* adobeCurve = cmsBuildGamma(nullptr, 563.0 / 256.0);
  cmsToneCurve* funkyCurve = cmsBuildTabulatedToneCurve16(nullptr, 129, funkyTable.data());

  const Bytes srgb = MakeProfile({"sRGB IEC61966-2.1", 2.1, d65XYZ, AdaptedColorants(d65, srgbPrimaries), srgbCurve, false});
  const Bytes adobe =
      MakeProfile({"Adobe RGB (1998)", 2.1, d65XYZ, AdaptedColorants(d65, adobePrimaries), adobeCurve, false});
  // FunkyRGB's colorants: the D50-adapted sRGB colorants of green, blue and
  // red, as the profile's red, green and blue.
  const Colorants funkyColors{{0.38499, 0.71700, 0.09700}, {0.14301, 0.06100, 0.71400}, {0.43600, 0.22200, 0.01401}};
  const Bytes funky = MakeProfile({"FunkyRGB", 2.4, d50XYZ, funkyColors, funkyCurve, true});
  cmsFreeToneCurve(srgbCurve);
  cmsFreeToneCurve(adobeCurve);
  cmsFreeToneCurve(funkyCurve);

  const std::filesystem::path path = std::filesystem::path(argv[1]) / "graphics" / "colour" / "kvColorProfileData.inc";
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << "// The built-in ICC profiles, made by tools/iccprofiles with Little CMS.\n"
         "// Generated: do not edit; run the tool to make them again.\n"
         "#pragma once\n\n#include <cstdint>\n\n";
  WriteArray(out, "sRGBProfileData", srgb);
  WriteArray(out, "AdobeRGBProfileData", adobe);
  WriteArray(out, "FunkyRGBProfileData", funky);
  out.close();
  if (!out) {
    std::fprintf(stderr, "iccprofiles: cannot write %s\n", path.c_str());
    return 1;
  }
  return 0;
}
