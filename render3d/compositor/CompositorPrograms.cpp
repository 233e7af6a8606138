// The compositor's pixel programs: GLSL 3.30 fragment programs in the
// device's program container (a 32-bit little-endian byte count, then header
// lines naming the samplers' stages and the constants' registers, a line
// "glsl", then the source). Programs that divide by alpha answer 0 where
// alpha is 0.
#include <cstring>
#include <string>
#include <vector>

#include "foundation/runtime/kxExceptions.h"
#include "render3d/compositor/DrawManager3D3.h"

namespace {

// One row of kPrograms. The enum value is the row index, so a row added, removed or moved here
// needs the same change in TCompositorProgram, or Shaders would be fed the wrong program. All
// strings are literals, so rows own nothing and can be handed out by pointer.
struct TProgramText {
  const char* Name;
  // Passed on unread by CompositorProgramKind. In the table, programs that multiply their colour
  // by alpha, such as premul4, carry 1, the plain graders, which leave colour and alpha separate,
  // carry 0, and premul3, which divides alpha out and writes straight colour, carries 2.
  uint8_t Kind;
  // Must end in a newline, because the "glsl" line is appended directly. The names have to match
  // the uniforms in Body, and a sampler3D needs the word volume. A register is four floats:
  // EndSharpenPass uploads twelve from register 0, so amount, register 2, starts at the ninth.
  const char* Header;  // sampler and const lines
  // Follows kHead directly, so it must not declare t0, t1, v or color again.
  const char* Body;    // declarations and main
};

// Shared start of the GLSL source; #version has to come before any declaration. t0 and t1 are the
// coordinates for the first and second texture, which differ when the two are drawn with different
// source rectangles, as in GaussMix. v is the interpolated vertex colour, through which
// DrawViewPortLayers passes its opacity as alpha.
const char* const kHead = "#version 330 core\nin vec2 t0;\nin vec2 t1;\nin vec4 v;\nout vec4 color;\n";

// Straight colour of a premultiplied texel; black for alpha 0.
#define KV_STRAIGHT "vec3 straight(vec4 c) { return c.a > 0.0 ? c.rgb / c.a : vec3(0.0); }\n"

// The 32³ volumes are addressed at their texel centres.
#define KV_VOLUME_AT "vec3 volumeAt(vec3 q) { return q * 0.96875 + 0.015625; }\n"
// The 256-wide curves likewise; each channel reads its own curve.
#define KV_CURVES                                                               \
  "vec3 curves(sampler2D s, vec3 q) {\n"                                        \
  "  vec3 p = q * 0.99609375 + 0.001953125;\n"                                  \
  "  return vec3(texture(s, p.rr).r, texture(s, p.gg).g, texture(s, p.bb).b);\n" \
  "}\n"

// The three planes take stages 0 to 2, which moves the grading volumes to 3 and 4; in the programs
// with a single picture they sit at 1 and 2. Ends in a newline so that const lines can be joined
// on.
#define KV_VIDEO_SAMPLERS "sampler Y 0\nsampler U 1\nsampler V 2\nsampler s1 3 volume\nsampler s2 4 volume\n"
// graded looks the plane samples up directly, with V, U and Y as the volume's first, second and
// third axis. There is no matrix step, so the volumes themselves must hold the output colour for a
// given V, U, Y. t.x blends the two: 0 gives s1, 1 gives s2, 0.25 a quarter of s2 and three
// quarters of s1. volumeAt is already pasted in, so a body must not add KV_VOLUME_AT again, and
// KV_FIELD must come after this because it samples Y.
#define KV_VIDEO_DECL                                                                         \
  "uniform sampler2D Y;\nuniform sampler2D U;\nuniform sampler2D V;\nuniform sampler3D s1;\n" \
  "uniform sampler3D s2;\nuniform vec4 t;\n" KV_VOLUME_AT                                      \
  "vec3 graded(float y, float u, float w) {\n"                                                 \
  "  vec3 p = volumeAt(vec3(w, u, y));\n"                                                      \
  "  return t.x * texture(s2, p).rgb + (1.0 - t.x) * texture(s1, p).rgb;\n"                   \
  "}\n"
// One field of an interlaced luminance plane.
#define KV_FIELD                                                  \
  "uniform vec4 srcsizey;\nuniform vec4 offsy;\n"                 \
  "float fieldY() {\n"                                            \
  "  float py = t0.y * srcsizey.x + offsy.y;\n"                   \
  "  float k = floor(py / 2.0);\n"                                \
  "  float y1 = texture(Y, vec2(t0.x, (2.0 * k + 0.5 + offsy.x) * srcsizey.y)).r;\n" \
  "  float y2 = texture(Y, vec2(t0.x, (2.0 * k + 2.5 + offsy.x) * srcsizey.y)).r;\n" \
  "  float f = (py - 2.0 * k - 0.5) / 2.0;\n"                     \
  "  return f * y2 + (1.0 - f) * y1;\n"                           \
  "}\n"
// keyed answers the alpha for a chroma sample. A sample equal to the key has h = 0 and becomes
// fully transparent; from h = deltas.x upwards it keeps v.a; in between alpha rises with the
// square of h * deltas.y. With deltas.x = 0.1 and deltas.y = 10, h = 0.05 gives a quarter of v.a.
// The curve meets v.a without a jump only if deltas.y is 1 / deltas.x.
#define KV_KEY                                                      \
  "uniform vec4 deltas;\nuniform vec4 chromakey;\n"                 \
  "float keyed(float u, float w) {\n"                               \
  "  float h = abs((u - chromakey.x) + (w - chromakey.y)) / 2.0;\n" \
  "  return h - deltas.x >= 0.0 ? v.a : v.a * (h * deltas.y) * (h * deltas.y);\n" \
  "}\n"

// TAP must be a string literal, since it is pasted into the source, and is a coordinate expression
// in d, the offset along the blurred axis. Its clamp repeats the edge for taps beyond the texture.
// data1 runs from the outermost weight in x to the centre in w, the order BlurPass uploads. At
// strength 0.5 these are 0.032861, 0.054178, 0.089325 and 0.647272, which still add up to 1 over
// the seven taps, so brightness is kept. data2.x is the tap distance in texture coordinates: step
// 2 on a 512 texel side is 0.00390625.
#define KV_GAUSS(TAP)                                                                  \
  "uniform sampler2D s0;\nuniform vec4 data1;\nuniform vec4 data2;\n"                  \
  "vec4 tap(float d) { return texture(s0, " TAP "); }\n"                               \
  "void main() {\n"                                                                    \
  "  float s = data2.x;\n"                                                             \
  "  color = data1.w * tap(0.0) + data1.z * (tap(-s) + tap(s)) +\n"                    \
  "          data1.y * (tap(-2.0 * s) + tap(2.0 * s)) + data1.x * (tap(-3.0 * s) + tap(3.0 * s));\n" \
  "}\n"

// In the order of TCompositorProgram.
const TProgramText kPrograms[cpProgramCount] = {
    {"unsharp", 1, "sampler samp 0\nconst invsize 0\nconst Threshold 1\nconst amount 2\n",
     "uniform sampler2D samp;\nuniform vec4 invsize;\nuniform vec4 Threshold;\nuniform vec4 amount;\n"
     "void main() {\n"
     "  vec2 d = invsize.xy;\n"
     "  vec4 c = texture(samp, t0);\n"
     "  vec4 e = texture(samp, t0 + vec2(d.x, 0.0)) + texture(samp, t0 - vec2(d.x, 0.0)) +\n"
     "           texture(samp, t0 + vec2(0.0, d.y)) + texture(samp, t0 - vec2(0.0, d.y));\n"
     "  vec4 k = texture(samp, t0 + d) + texture(samp, t0 - d) + texture(samp, t0 + vec2(d.x, -d.y)) +\n"
     "           texture(samp, t0 + vec2(-d.x, d.y));\n"
     "  vec3 D = c.rgb - ((4.0 * c + 2.0 * e + k) * 0.0625).rgb;\n"
     "  vec3 o = c.rgb;\n"
     "  for (int i = 0; i < 3; ++i) if (abs(D[i]) - Threshold.x >= 0.0) o[i] = c[i] + amount.x * D[i];\n"
     "  color = vec4(o, c.a);\n"
     "}\n"},
    {"color_grading", 0, "sampler s0 0\nsampler s1 1 volume\nsampler s2 2 volume\nconst t 0\n",
     "uniform sampler2D s0;\nuniform sampler3D s1;\nuniform sampler3D s2;\nuniform vec4 t;\n" KV_VOLUME_AT
     "void main() {\n"
     "  vec4 c = texture(s0, t0);\n"
     "  vec3 p = volumeAt(c.rgb * v.rgb);\n"
     "  color = vec4(t.x * texture(s2, p).rgb + (1.0 - t.x) * texture(s1, p).rgb, c.a * v.a);\n"
     "}\n"},
    {"color_grade_linear", 0, "sampler s0 0\nsampler s1 1\nsampler s2 2\nconst t 0\n",
     "uniform sampler2D s0;\nuniform sampler2D s1;\nuniform sampler2D s2;\nuniform vec4 t;\n" KV_CURVES
     "void main() {\n"
     "  vec4 c = texture(s0, t0);\n"
     "  vec3 q = c.rgb * v.rgb;\n"
     "  color = vec4(t.x * curves(s2, q) + (1.0 - t.x) * curves(s1, q), c.a * v.a);\n"
     "}\n"},
    {"color_grade_prem", 1, "sampler s0 0\nsampler s1 1 volume\nsampler s2 2 volume\nconst t 0\n",
     "uniform sampler2D s0;\nuniform sampler3D s1;\nuniform sampler3D s2;\nuniform vec4 t;\n" KV_STRAIGHT KV_VOLUME_AT
     "void main() {\n"
     "  vec4 c = texture(s0, t0);\n"
     "  if (c.a <= 0.0) { color = vec4(0.0); return; }\n"
     "  vec3 p = volumeAt(straight(c) * v.rgb);\n"
     "  float a = c.a * v.a;\n"
     "  color = vec4((t.x * texture(s2, p).rgb + (1.0 - t.x) * texture(s1, p).rgb) * a, a);\n"
     "}\n"},
    {"color_grade_linear_prem", 1, "sampler s0 0\nsampler s1 1\nsampler s2 2\nconst t 0\n",
     "uniform sampler2D s0;\nuniform sampler2D s1;\nuniform sampler2D s2;\nuniform vec4 t;\n" KV_STRAIGHT KV_CURVES
     "void main() {\n"
     "  vec4 c = texture(s0, t0);\n"
     "  if (c.a <= 0.0) { color = vec4(0.0); return; }\n"
     "  vec3 q = straight(c) * v.rgb;\n"
     "  float a = c.a * v.a;\n"
     "  color = vec4((t.x * curves(s2, q) + (1.0 - t.x) * curves(s1, q)) * a, a);\n"
     "}\n"},
    {"color_grade_video", 0, KV_VIDEO_SAMPLERS "const t 0\n",
     KV_VIDEO_DECL
     "void main() {\n"
     "  float u = texture(U, t0).r, w = texture(V, t0).r;\n"
     "  color = vec4(graded(texture(Y, t0).r, u, w), v.a);\n"
     "}\n"},
    {"color_grade_deinter", 0, KV_VIDEO_SAMPLERS "const t 0\nconst srcsizey 1\nconst offsy 2\n",
     KV_VIDEO_DECL KV_FIELD
     "void main() {\n"
     "  float u = texture(U, t0).r, w = texture(V, t0).r;\n"
     "  color = vec4(graded(fieldY(), u, w), v.a);\n"
     "}\n"},
    {"color_grade_chromakey", 0, KV_VIDEO_SAMPLERS "const t 0\nconst deltas 3\nconst chromakey 4\n",
     KV_VIDEO_DECL KV_KEY
     "void main() {\n"
     "  float u = texture(U, t0).r, w = texture(V, t0).r;\n"
     "  color = vec4(graded(texture(Y, t0).r, u, w), keyed(u, w));\n"
     "}\n"},
    {"color_grade_chroma_deinter", 0,
     KV_VIDEO_SAMPLERS "const t 0\nconst srcsizey 1\nconst offsy 2\nconst deltas 3\nconst chromakey 4\n",
     KV_VIDEO_DECL KV_FIELD KV_KEY
     "void main() {\n"
     "  float u = texture(U, t0).r, w = texture(V, t0).r;\n"
     "  color = vec4(graded(fieldY(), u, w), keyed(u, w));\n"
     "}\n"},
    {"motion_blur", 0, "sampler s0 0\nsampler s1 1\nconst t 0\n",
     "uniform sampler2D s0;\nuniform sampler2D s1;\nuniform vec4 t;\n"
     "void main() { color = (texture(s0, t0) + t.x * texture(s1, t0)) * t.y; }\n"},
    {"premul4", 1, "sampler s0 0\n",
     "uniform sampler2D s0;\n" KV_STRAIGHT
     "void main() {\n"
     "  vec4 c = texture(s0, t0);\n"
     "  float a = c.a * v.a;\n"
     "  color = vec4(straight(c) * v.rgb * a, a);\n"
     "}\n"},
    {"premul3", 2, "sampler s0 0\nsampler s1 1\n",
     "uniform sampler2D s0;\nuniform sampler2D s1;\n" KV_STRAIGHT
     "void main() {\n"
     "  vec4 m = texture(s0, t0);\n"
     "  vec4 c = texture(s1, t1);\n"
     "  float g = (1.0 - abs(m.r - m.g)) * (1.0 - abs(m.g - m.b)) * (1.0 - abs(m.b - m.r));\n"
     "  vec3 k = g + (1.0 - g) * m.rgb;\n"
     "  color = vec4(straight(c) * k, c.a * max(m.r, max(m.g, m.b)) * v.a);\n"
     "}\n"},
    {"gauss_blur_h7", 1, "sampler s0 0\nconst data1 0\nconst data2 1\n",
     KV_GAUSS("vec2(clamp(t0.x + d, 0.0, 1.0), t0.y)")},
    {"gauss_blur_v7", 1, "sampler s0 0\nconst data1 0\nconst data2 1\n",
     KV_GAUSS("vec2(t0.x, clamp(t0.y + d, 0.0, 1.0))")},
    {"gauss_mix", 1, "sampler Big 0\nsampler Small 1\nconst alpha 0\n",
     "uniform sampler2D Big;\nuniform sampler2D Small;\nuniform vec4 alpha;\n"
     "void main() { color = alpha.x * texture(Small, t1) + (1.0 - alpha.x) * texture(Big, t0); }\n"},
};

}  // namespace

// The answer points to a literal in the table: it stays valid for the whole run and must not be
// freed.
const char* CompositorProgramName(TCompositorProgram Program) {
  // cpProgramCount is also the table's size, so the count itself is already out of range as an
  // index.
  KvAssert(Program < cpProgramCount);
  return kPrograms[Program].Name;
}

uint8_t CompositorProgramKind(TCompositorProgram Program) {
  KvAssert(Program < cpProgramCount);
  return kPrograms[Program].Kind;
}

// Builds the container anew on each call, so the caller gets its own bytes.
TByteString CompositorProgram(TCompositorProgram Program) {
  KvAssert(Program < cpProgramCount);
  const TProgramText& p = kPrograms[Program];
  // The first operand is made a std::string because two plain char pointers cannot be added. The
  // "glsl" line separates the header from the source, which therefore begins with the #version
  // line of kHead.
  const std::string text = std::string(p.Header) + "glsl\n" + kHead + p.Body;
  std::vector<uint8_t> bytes(4 + text.size());
  // Counts the header and the "glsl" line as well as the source, but neither these four bytes nor
  // a terminating zero.
  const uint32_t n = uint32_t(text.size());
  // Shifting writes the lowest byte first whatever the byte order of the machine: a text of 300
  // bytes, 0x12C, gives 2C 01 00 00 and a container of 304 bytes.
  for (int i = 0; i < 4; ++i) bytes[size_t(i)] = uint8_t(n >> (8 * i));
  std::memcpy(bytes.data() + 4, text.data(), text.size());
  return TByteString(std::move(bytes));
}
