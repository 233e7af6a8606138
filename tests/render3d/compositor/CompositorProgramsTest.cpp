// The compositor's fifteen pixel programs: every one compiles and links,
// and each computes its formula (drawn 1:1 into a 64 × 64 back buffer
// cleared to black and compared with the same formula on the
// CPU, blended as the renderer blends for the program's kind).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "tests/render3d/CompositorTestDoubles.h"

namespace {

using namespace compositor_test;
using TColour = std::array<double, 4>;  // r, g, b, a in 0..1
using TTexel = std::function<uint32_t(int, int)>;

// Index 0 is red and index 3 alpha, so 0xFFC86432 gives about (0.784, 0.392, 0.196, 1).
TColour Unpack(uint32_t C) {
  return {Channel(C, 0) / 255.0, Channel(C, 1) / 255.0, Channel(C, 2) / 255.0, Channel(C, 3) / 255.0};
}

// Undoes premultiplication by dividing each colour by alpha. For 0x80643219 red becomes 100 / 128
// = 0.781. Alpha 0 answers black instead of dividing by zero.
TColour Straight(const TColour& C) {
  if (C[3] <= 0) return {0, 0, 0, C[3]};
  return {C[0] / C[3], C[1] / C[3], C[2] / C[3], C[3]};
}

// MakeDrawer must leave every entry of Shaders filled. The null test is an ASSERT because the next
// lines dereference the entry, while a failed compile only shows as a null Shader inside it, so
// the loop goes on and names each program that fails.
TEST_F(CompositorGL, EveryProgramIsMadeOnTheDevice) {
  T3DDrawer* d = MakeDrawer(64, 64);
  for (int i = 0; i < cpProgramCount; ++i) {
    const auto p = TCompositorProgram(i);
    ASSERT_NE(d->Shaders[i], nullptr) << CompositorProgramName(p);
    EXPECT_NE(d->Shaders[i]->Shader, nullptr) << CompositorProgramName(p) << " did not compile or link";
    EXPECT_EQ(d->Shaders[i]->Kind, CompositorProgramKind(p));
  }
  // The screen's own compositing programs live in the same container.
  for (int slot = 1; slot <= 7; ++slot) {
    Ref<TShader> s = New<TShader>(d->Screen, CompositingProgram(slot), 0);
    EXPECT_NE(s->Shader, nullptr) << "compositing slot " << slot;
  }
  // A second call makes nothing new.
  TShader* first = d->Shaders[cpUnsharp];
  // The pointer kept above is compared after the call, so replacing a program that already exists
  // would fail here.
  d->CreateShaders();
  EXPECT_EQ(d->Shaders[cpUnsharp], first);
}

TEST(CompositorPrograms, NamesKindsAndContainer) {
  const char* names[cpProgramCount] = {"unsharp",
                                       "color_grading",
                                       "color_grade_linear",
                                       "color_grade_prem",
                                       "color_grade_linear_prem",
                                       "color_grade_video",
                                       "color_grade_deinter",
                                       "color_grade_chromakey",
                                       "color_grade_chroma_deinter",
                                       "motion_blur",
                                       "premul4",
                                       "premul3",
                                       "gauss_blur_h7",
                                       "gauss_blur_v7",
                                       "gauss_mix"};
  // The order follows the enum, as for the names. ProgramsComputeTheirFormulas picks its blending
  // from this value: kind 2 has its colour multiplied by alpha even when a texture is
  // premultiplied.
  const uint8_t kinds[cpProgramCount] = {1, 0, 0, 1, 1, 0, 0, 0, 0, 0, 1, 2, 1, 1, 1};
  for (int i = 0; i < cpProgramCount; ++i) {
    const auto p = TCompositorProgram(i);
    EXPECT_STREQ(CompositorProgramName(p), names[i]);
    EXPECT_EQ(CompositorProgramKind(p), kinds[i]) << names[i];
    const TByteString code = CompositorProgram(p);
    // The next line reads four bytes, so a shorter string has to stop the test here.
    ASSERT_GE(code.Length(), 4u);
    // The container starts with the length of its text, low byte first: bytes 10 02 00 00 mean
    // 0x210 = 528, and the whole string must then be 532 bytes, with nothing after the text.
    const uint32_t n = uint32_t(code[0]) | uint32_t(code[1]) << 8 | uint32_t(code[2]) << 16 | uint32_t(code[3]) << 24;
    EXPECT_EQ(n + 4, code.Length()) << names[i];
  }
  // The video programs name their planes and lookups on the stages callers bind.
  const TByteString v = CompositorProgram(cpColorGradeChromaDeinter);
  // Skips the four length bytes, so that only the program text is searched.
  const std::string text(reinterpret_cast<const char*>(v.Data()) + 4, v.Length() - 4);
  // The newline ends each pattern, so "const t 0" cannot be satisfied by a register such as 01 or
  // by a longer declaration.
  for (const char* line : {"sampler Y 0\n", "sampler U 1\n", "sampler V 2\n", "sampler s1 3 volume\n",
                           "sampler s2 4 volume\n", "const t 0\n", "const srcsizey 1\n", "const offsy 2\n",
                           "const deltas 3\n", "const chromakey 4\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
}

struct TProgramCase {
  const char* Name;
  TCompositorProgram Program;
  // One premultiplied texture is enough to make the whole case count as premultiplied when the
  // blending is worked out.
  std::vector<std::pair<TTexel, bool>> Textures;  // stages 0.., with their premultiplied flag
  // The lookups take stages 1 and 2, so a case that uses them has a single texture, on stage 0.
  int Lookups;                                     // 0 none, 1 identity volumes, 2 identity curves on stages 1, 2
  // Register number and the four floats loaded into it before the draw.
  std::vector<std::pair<int, std::array<float, 4>>> Constants;
  // The same diffuse colour goes to all six vertices, so interpolation leaves it constant over the
  // quad.
  uint32_t Vertex;
  int X, Y;
  // The program's output at the pixel, from the texels (S(stage, x, y)).
  std::function<TColour(const std::function<TColour(int, int, int)>&)> Expected;
  // In steps of 1/255. The comparison adds half a step for rounding, so a tolerance of 1 accepts a
  // difference of up to 1.5.
  double Tolerance;
};

// Captures the colour by value, since the returned function is called long after this one has
// ended.
TTexel SolidTexel(uint32_t C) {
  return [C](int, int) { return C; };
}

// Each case draws one quad over the whole target with its program, reads back a single pixel and
// compares it with Expected. Expected gets the source texels through a callback, so the CPU
// formula and the program work from the same picture.
TEST_F(CompositorGL, ProgramsComputeTheirFormulas) {
  T3DDrawer* d = MakeDrawer(64, 64);
  T3DScreen* s = d->Screen;
  // The distance between neighbouring texels in texture coordinates, given to the sharpen and blur
  // programs as their step.
  const float inv = 1.0f / 64;
  // The step lies between columns 31 and 32, so the tested pixel at x = 32 has dark neighbours on
  // its left only.
  const TTexel edge = [](int x, int) { return x < 32 ? 0xFF404040u : 0xFFC0C0C0u; };
  // Red runs from 100 to 226 and never overflows its byte. Alpha 100 lets two texels be added
  // without saturating alpha, as 100 + 100 = 200.
  const TTexel rampX = [](int x, int) { return 0x64000000u | uint32_t(100 + 2 * x) << 16 | 0x2000u; };
  const TTexel rampY = [](int, int y) { return 0x64000000u | uint32_t(100 + 2 * y) << 16 | 0x2000u; };
  const uint32_t white = 0xFFFFFFFFu;
  // Both lookups of a case are the same identity, so the blend factor must not change the result.
  const double T = 0.3;
  auto mixed = [](double t, double a, double b) { return t * b + (1 - t) * a; };
  const std::vector<TProgramCase> cases = {
      {"unsharp amount 0 returns the source", cpUnsharp, {{edge, false}}, 0,
       {{0, {inv, inv, 0, 0}}, {1, {0, 0, 0, 0}}, {2, {0, 0, 0, 0}}}, white, 32, 10,
       [](auto S) { return S(0, 32, 10); }, 1},
      {"unsharp with threshold 0 overshoots at an edge", cpUnsharp, {{edge, false}}, 0,
       {{0, {inv, inv, 0, 0}}, {1, {0, 0, 0, 0}}, {2, {1, 0, 0, 0}}}, white, 32, 10,
       [](auto S) {
         // The blur has weights 4, 2 and 1, which sum to 16. At the edge c is 192 and the left
         // column 64, so b / 16 = (768 + 1280 + 512) / 16 = 160 and the result is 192 + (192 -
         // 160) = 224.
         TColour c = S(0, 32, 10), o = c;
         for (int i = 0; i < 3; ++i) {
           double b = 4 * c[i];
           for (auto [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) b += 2 * S(0, 32 + dx, 10 + dy)[i];
           for (auto [dx, dy] : {std::pair{1, 1}, {-1, -1}, {1, -1}, {-1, 1}}) b += S(0, 32 + dx, 10 + dy)[i];
           o[i] = std::min(1.0, c[i] + (c[i] - b / 16));
         }
         // Checks the expectation itself: a formula that gave back the source colour would also
         // match a program that does nothing.
         EXPECT_GT(o[0], c[0]);
         return o;
       },
       2},
      {"gauss_blur_h7 with the centre weight alone", cpGaussBlurH7, {{rampX, false}}, 0,
       {{0, {0, 0, 0, 1}}, {1, {inv, 0, 0, 0}}}, white, 5, 5, [](auto S) { return S(0, 5, 5); }, 1},
      {"gauss_blur_h7 keeps border taps on the border texel", cpGaussBlurH7, {{rampX, false}}, 0,
       {{0, {1, 0, 0, 0}}, {1, {inv, 0, 0, 0}}}, white, 1, 5,
       [](auto S) {
         // From x = 1 the outer taps fall on -2 and 4. The first is held at texel 0, so red is 100
         // + 108 = 208.
         TColour a = S(0, 0, 5), b = S(0, 4, 5), o;
         for (int i = 0; i < 4; ++i) o[i] = std::min(1.0, a[i] + b[i]);
         return o;
       },
       2},
      {"gauss_blur_v7 keeps border taps on the border texel", cpGaussBlurV7, {{rampY, false}}, 0,
       {{0, {1, 0, 0, 0}}, {1, {inv, 0, 0, 0}}}, white, 5, 62,
       [](auto S) {
         // From y = 62 the outer taps fall on 59 and 65, and the second is held at texel 63. Red
         // is 218 + 226 = 444, so here the cap at 1 applies.
         TColour a = S(0, 5, 59), b = S(0, 5, 63), o;
         for (int i = 0; i < 4; ++i) o[i] = std::min(1.0, a[i] + b[i]);
         return o;
       },
       2},
      {"gauss_mix mixes 1:3", cpGaussMix, {{SolidTexel(0xFF2040C0u), false}, {SolidTexel(0xFFC08020u), false}}, 0,
       {{0, {0.25f, 0, 0, 0}}}, white, 20, 20,
       [](auto S) {
         // The constant weights stage 1 and its remainder stage 0. For red that is 0.25 * 192 +
         // 0.75 * 32 = 72.
         TColour big = S(0, 0, 0), small = S(1, 0, 0), o;
         for (int i = 0; i < 4; ++i) o[i] = 0.25 * small[i] + 0.75 * big[i];
         return o;
       },
       2},
      {"premul3 with a grey mask keeps the straight colour", cpPremul3,
       {{SolidTexel(0xFF808080u), false}, {SolidTexel(0x80643219u), true}}, 0, {}, white, 20, 20,
       [](auto S) {
         // The grey level of the mask goes into alpha alone: 128 / 255 * 128 / 255 is about 0.252.
         // Kind 2 multiplies the colour by it afterwards, so red ends near 50.
         TColour c = Straight(S(1, 0, 0));
         c[3] = S(1, 0, 0)[3] * (128 / 255.0);
         return c;
       },
       2},
      {"premul3 with a red mask keeps only red", cpPremul3,
       {{SolidTexel(0xFFFF0000u), false}, {SolidTexel(0x80643219u), true}}, 0, {}, white, 20, 20,
       [](auto S) {
         // The mask's full red leaves alpha as it is, while its zero green and blue remove those
         // channels.
         TColour c = Straight(S(1, 0, 0));
         return TColour{c[0], 0, 0, c[3]};
       },
       2},
      {"motion_blur with t = (1, 1) adds", cpMotionBlur,
       {{SolidTexel(0x40302010u), false}, {SolidTexel(0x40102030u), false}}, 0, {{0, {1, 1, 0, 0}}}, white, 20, 20,
       [](auto S) {
         // The texels are chosen so that no sum saturates: alpha is 64 + 64 = 128 and red 48 + 16
         // = 64.
         TColour a = S(0, 0, 0), b = S(1, 0, 0), o;
         for (int i = 0; i < 4; ++i) o[i] = a[i] + b[i];
         return o;
       },
       2},
      {"color_grading with identity volumes", cpColorGrading, {{SolidTexel(0xFFC86432u), false}}, 1,
       {{0, {float(T), 0, 0, 0}}}, 0xFFFF8080u, 20, 20,
       [&](auto S) {
         // The texel is multiplied by the vertex colour before the lookup, so green is 100 * 128 /
         // 255, about 50. Mixing two equal values gives that value back.
         TColour c = S(0, 0, 0), v = Unpack(0xFFFF8080u);
         return TColour{mixed(T, c[0] * v[0], c[0] * v[0]), c[1] * v[1], c[2] * v[2], c[3] * v[3]};
       },
       2},
      {"color_grade_prem with identity volumes", cpColorGradePrem, {{SolidTexel(0x80643219u), true}}, 1,
       {{0, {float(T), 0, 0, 0}}}, white, 20, 20, [](auto S) { return S(0, 0, 0); }, 2},
      {"color_grade_linear with identity curves", cpColorGradeLinear, {{SolidTexel(0xFFC86432u), false}}, 2,
       {{0, {float(T), 0, 0, 0}}}, white, 20, 20, [](auto S) { return S(0, 0, 0); }, 1},
      {"color_grade_linear_prem with identity curves", cpColorGradeLinearPrem, {{SolidTexel(0x80643219u), true}}, 2,
       {{0, {float(T), 0, 0, 0}}}, white, 20, 20, [](auto S) { return S(0, 0, 0); }, 1},
      {"premul4 scales by the vertex alpha", cpPremul4, {{SolidTexel(0x80800000u), true}}, 0, {}, 0x80FFFFFFu, 20, 20,
       [](auto) { return TColour{64 / 255.0, 0, 0, 64 / 255.0}; }, 1},
      // A texel of alpha 0 gives transparent black, never a division by 0.
      {"color_grade_prem at alpha 0", cpColorGradePrem, {{SolidTexel(0x00000000u), true}}, 1,
       {{0, {0.5f, 0, 0, 0}}}, white, 20, 20, [](auto) { return TColour{0, 0, 0, 0}; }, 0},
      {"color_grade_linear_prem at alpha 0", cpColorGradeLinearPrem, {{SolidTexel(0x00000000u), true}}, 2,
       {{0, {0.5f, 0, 0, 0}}}, white, 20, 20, [](auto) { return TColour{0, 0, 0, 0}; }, 0},
      {"premul4 at alpha 0", cpPremul4, {{SolidTexel(0x00000000u), true}}, 0, {}, white, 20, 20,
       [](auto) { return TColour{0, 0, 0, 0}; }, 0},
      {"premul3 at content alpha 0", cpPremul3,
       {{SolidTexel(0xFF808080u), false}, {SolidTexel(0x00000000u), true}}, 0, {}, white, 20, 20,
       [](auto) { return TColour{0, 0, 0, 0}; }, 0},
  };

  // The lookups are made once and shared by all cases. There are two of each because stages 1 and
  // 2 are bound separately.
  Ref<TIdentityVolume> volume1 = New<TIdentityVolume>(s), volume2 = New<TIdentityVolume>(s);
  Ref<TIdentityCurves> curves1 = New<TIdentityCurves>(s), curves2 = New<TIdentityCurves>(s);
  Ref<T3DVertexList> list = s->Renderer->CreateVertexList(6, 1, 2);
  ASSERT_TRUE(list);
  for (const TProgramCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // These references keep the textures alive, as dev holds plain pointers to their device
    // textures.
    std::vector<Ref<TPixelTexture>> textures;
    std::vector<T3DTexture*> dev;
    bool premultiplied = false;
    for (const auto& [texel, prem] : c.Textures) {
      textures.push_back(New<TPixelTexture>(s, 64, 64, PixelsOf(64, 64, texel)));
      textures.back()->SetPremultiplied(prem);
      premultiplied = premultiplied || prem;
      dev.push_back(textures.back()->GetTexture());
      ASSERT_NE(dev.back(), nullptr);
    }
    TVertexParams q[6]{};
    // Two triangles that share the diagonal from (64, 0) to (0, 64) and together cover the target.
    const float xs[6] = {0, 64, 0, 64, 64, 0}, ys[6] = {0, 0, 64, 0, 64, 64};
    for (int i = 0; i < 6; ++i) {
      q[i].Position = T3DPoint{xs[i], ys[i], 0};
      q[i].Diffuse = c.Vertex;
      // Coordinates run from 0 to 1 over 64 pixels and 64 texels, so pixel x samples texel x.
      q[i].TexCoords[0] = q[i].TexCoords[1] = TFloatPoint{xs[i] / 64, ys[i] / 64};
    }
    ASSERT_TRUE(list->Upload(0, q, 0, 6));
    ASSERT_TRUE(list->SetDrawRange(0, 2, 3));
    TShader* program = d->Shaders[c.Program];
    ASSERT_NE(program->Shader, nullptr);
    // The screen's first program binds the textures; the compositor's program is bound.
    TShader* binder = s->GetCompositingShader(1, dev.data(), int32_t(dev.size()));
    s->BeginDraw();
    s->Clear(0x00000000u, false);
    T3DRenderer* r = s->Renderer.Get();
    r->SetPixelShader(program->Shader.Get());
    if (c.Lookups) {
      TCustomColoringTexture* a = c.Lookups == 1 ? static_cast<TCustomColoringTexture*>(volume1.Get()) : curves1.Get();
      TCustomColoringTexture* b = c.Lookups == 1 ? static_cast<TCustomColoringTexture*>(volume2.Get()) : curves2.Get();
      r->SetTexture(1, a->GetTexture());
      r->SetTexture(2, b->GetTexture());
    }
    for (const auto& [reg, value] : c.Constants) r->SetShaderConstants(reg, value.data(), 1, false);
    EXPECT_TRUE(r->Draw(dev.data(), int32_t(dev.size()), list.Get(), binder->Shader.Get()));
    // Unbinds the program and both lookups, so that the next case does not draw with them.
    r->SetPixelShader(nullptr);
    r->SetTexture(1, nullptr);
    r->SetTexture(2, nullptr);
    s->EndDraw(false);
    const uint32_t got = ReadBack(s)[size_t(c.Y * 64 + c.X)];

    auto texel = [&](int stage, int x, int y) {
      // The border rule the blur programs are held to: a coordinate outside the picture reads the
      // nearest border texel.
      x = std::clamp(x, 0, 63), y = std::clamp(y, 0, 63);
      return Unpack(c.Textures[size_t(stage)].first(x, y));
    };
    TColour o = c.Expected(texel);
    // The target stores 0 to 1 only, so the output is limited before alpha is applied to it.
    for (double& ch : o) ch = std::clamp(ch, 0.0, 1.0);
    // Blending over black.
    TColour want = o;
    const uint8_t kind = CompositorProgramKind(c.Program);
    // Over black, source-alpha blending leaves colour times alpha. Premultiplied colour already
    // holds that product and is taken as it is, except for kind 2, whose output is straight.
    if (kind == 2 || !premultiplied)
      for (int i = 0; i < 3; ++i) want[i] = o[i] * o[3];
    // The back buffer is opaque: colour only.
    for (int i = 0; i < 3; ++i)
      EXPECT_NEAR(Channel(got, i), want[size_t(i)] * 255, c.Tolerance + 0.5) << "channel " << i;
  }
}

}  // namespace
