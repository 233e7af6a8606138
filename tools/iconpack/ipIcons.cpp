/*
 * Draws the icons from simple shapes and packs finished images into the icon file format. A shape
 * is a yes-or-no test on a point of the unit square, so one drawing serves every size. Canvas
 * samples that test over its pixels and blends the covered share of the colour, with later fills
 * lying over earlier ones. The table of drawings supplies both the icon names and the functions
 * that DrawIcon runs, and AddProgramIcons hands each name to the pack writer as a group of all
 * sizes. The program's own icon stays outside the table and has its own entry point.
 */
#include "tools/iconpack/ipIcons.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <initializer_list>

namespace iconpack {

namespace {

// A point in unit square coordinates, with y growing downwards.
struct Pt {
  double x, y;
};

using Shape = std::function<bool(double, double)>;

// Straight-alpha "source over" of one colour with a coverage of 0..1.
uint32_t Blend(uint32_t dst, uint32_t src, double coverage) {
  // Colours are weighted by their alpha and divided by the resulting alpha, since pixels are
  // stored without premultiplication. White at coverage 0.5 on a clear pixel gives sa = oa = 0.5
  // and a channel of 255 * 0.5 / 0.5 = 255, so the result is 0x80FFFFFF and the edge does not
  // darken.
  const double sa = ((src >> 24) / 255.0) * coverage;
  const double da = (dst >> 24) / 255.0;
  const double oa = sa + da * (1 - sa);
  // Nothing visible on either side; returning here also avoids dividing by zero below.
  if (oa <= 0) return 0;
  uint32_t out = uint32_t(std::lround(oa * 255)) << 24;
  for (int shift = 0; shift <= 16; shift += 8) {
    const double sc = (src >> shift) & 0xFF;
    const double dc = (dst >> shift) & 0xFF;
    const double oc = (sc * sa + dc * da * (1 - sa)) / oa;
    out |= uint32_t(std::clamp<long>(std::lround(oc), 0, 255)) << shift;
  }
  return out;
}

class Canvas {
 public:
  explicit Canvas(int32_t size) {
    image_.Width = image_.Height = size;
    // Zero is fully transparent, so whatever no shape covers stays clear.
    image_.Pixels.assign(size_t(size) * size_t(size), 0);
  }

  // Paints the part of the unit square where the shape holds.
  void Fill(const Shape& inside, uint32_t argb) {
    // Each pixel is tested at 16 points, the centres of a 4 by 4 grid, which smooths the edges: 8
    // hits give a coverage of 0.5. Dividing by n maps the points to the unit square.
    constexpr int kSamples = 4;
    const int32_t n = image_.Width;
    for (int32_t y = 0; y < n; ++y)
      for (int32_t x = 0; x < n; ++x) {
        int hits = 0;
        for (int sy = 0; sy < kSamples; ++sy)
          for (int sx = 0; sx < kSamples; ++sx)
            if (inside((x + (sx + 0.5) / kSamples) / n, (y + (sy + 0.5) / kSamples) / n)) ++hits;
        if (hits == 0) continue;
        uint32_t& p = image_.Pixels[size_t(y) * size_t(n) + size_t(x)];
        p = Blend(p, argb, double(hits) / (kSamples * kSamples));
      }
  }

  // The image is moved out, so this is the last call on a canvas.
  Image Take() { return std::move(image_); }

 private:
  Image image_;
};

Shape Circle(double cx, double cy, double r) {
  return [=](double x, double y) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r; };
}

// Projects the point onto the line through a and b and clamps t to the segment, which is what
// rounds the ends of a stroke. From (0,0) to (1,0), the point (1.5,0) gives t = 1.5, clamped to 1,
// and a distance of 0.5. A segment of no length takes t = 0 and measures the distance to a.
double SegmentDistance(double x, double y, Pt a, Pt b) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double len2 = dx * dx + dy * dy;
  double t = len2 > 0 ? ((x - a.x) * dx + (y - a.y) * dy) / len2 : 0;
  t = std::clamp(t, 0.0, 1.0);
  const double px = a.x + t * dx - x, py = a.y + t * dy - y;
  return std::sqrt(px * px + py * py);
}

// A stroke with round ends.
Shape Segment(Pt a, Pt b, double halfWidth) {
  return [=](double x, double y) { return SegmentDistance(x, y, a, b) <= halfWidth; };
}

// A convex polygon, its corners in either turning direction.
Shape Polygon(std::vector<Pt> corners) {
  return [corners = std::move(corners)](double x, double y) {
    bool pos = false, neg = false;
    for (size_t i = 0; i < corners.size(); ++i) {
      const Pt a = corners[i], b = corners[(i + 1) % corners.size()];
      // The sign tells on which side of the edge the point lies. A point with both signs among the
      // edges is outside; zero, on the edge's line, counts for neither. In the unit square (2,
      // 0.5) gives 0.5 for the top edge and -1 for the right one, so it is out.
      const double cross = (b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x);
      if (cross > 0) pos = true;
      if (cross < 0) neg = true;
    }
    return !(pos && neg);
  };
}

Shape Rect(double x0, double y0, double x1, double y1) { return Polygon({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}); }

// A ring of radius r and half width hw between two angles (radians, y down:
// -pi/2 is the top).
Shape Arc(double cx, double cy, double r, double hw, double from, double to) {
  return [=](double x, double y) {
    const double d = std::sqrt((x - cx) * (x - cx) + (y - cy) * (y - cy));
    if (std::fabs(d - r) > hw) return false;
    // atan2 answers within -pi..pi, so both angles must lie in that range with from no larger than
    // to. An arc that crosses the left side, where the angle jumps, does not fit in one call.
    const double a = std::atan2(y - cy, x - cx);
    return a >= from && a <= to;
  };
}

// Joins shapes for a single Fill, so that overlapping soft edges are counted once. Two separate
// fills of the same half-covered pixel would reach an alpha of 0.75 instead of 0.5. The shapes are
// copied into a vector because the initializer list's array does not outlive the call.
Shape Any(std::initializer_list<Shape> shapes) {
  std::vector<Shape> list(shapes);
  return [list](double x, double y) {
    for (const Shape& s : list)
      if (s(x, y)) return true;
    return false;
  };
}

constexpr double kPi = 3.14159265358979323846;
constexpr uint32_t kWhite = 0xFFFFFFFF;

// A round badge with a dark rim, the message icons' background.
void Badge(Canvas& c, uint32_t rim, uint32_t face) {
  // The smaller face over the larger disc leaves a rim of 0.05, which is 0.8 pixels at size 16 and
  // 12.8 at 256.
  c.Fill(Circle(0.5, 0.5, 0.47), rim);
  c.Fill(Circle(0.5, 0.5, 0.42), face);
}

void DrawError(Canvas& c) {
  Badge(c, 0xFF9E1B14, 0xFFDA3B2F);
  c.Fill(Any({Segment({0.33, 0.33}, {0.67, 0.67}, 0.075), Segment({0.67, 0.33}, {0.33, 0.67}, 0.075)}), kWhite);
}

void DrawWarning(Canvas& c) {
  c.Fill(Polygon({{0.5, 0.03}, {0.98, 0.92}, {0.02, 0.92}}), 0xFF9A6A00);
  c.Fill(Polygon({{0.5, 0.12}, {0.91, 0.87}, {0.09, 0.87}}), 0xFFF4C430);
  c.Fill(Any({Segment({0.5, 0.36}, {0.5, 0.62}, 0.06), Circle(0.5, 0.76, 0.065)}), 0xFF202020);
}

void DrawQuestion(Canvas& c) {
  Badge(c, 0xFF1B4F96, 0xFF2F74D0);
  const double cx = 0.5, cy = 0.38, r = 0.14;
  // The hook runs from the left over the top to 60 degrees below the right, ending at about (0.57,
  // 0.50). The stem starts at exactly that point, so its round end closes the joint.
  const Pt end{cx + r * std::cos(kPi / 3), cy + r * std::sin(kPi / 3)};
  c.Fill(Any({Arc(cx, cy, r, 0.065, -kPi, kPi / 3), Segment(end, {0.5, 0.6}, 0.065), Circle(0.5, 0.76, 0.07)}),
         kWhite);
}

void DrawInformation(Canvas& c) {
  Badge(c, 0xFF1B4F96, 0xFF2F74D0);
  c.Fill(Any({Circle(0.5, 0.27, 0.075), Segment({0.5, 0.43}, {0.5, 0.75}, 0.07)}), kWhite);
}

void DrawFile(Canvas& c) {
  c.Fill(Polygon({{0.17, 0.04}, {0.62, 0.04}, {0.84, 0.26}, {0.84, 0.96}, {0.17, 0.96}}), 0xFF707070);
  c.Fill(Polygon({{0.21, 0.08}, {0.6, 0.08}, {0.8, 0.28}, {0.8, 0.92}, {0.21, 0.92}}), kWhite);
  c.Fill(Polygon({{0.6, 0.08}, {0.6, 0.28}, {0.8, 0.28}}), 0xFFC8C8C8);
  for (double y : {0.46, 0.6, 0.74}) c.Fill(Segment({0.32, y}, {0.69, y}, 0.022), 0xFF9A9A9A);
}

void DrawFolder(Canvas& c) {
  // The tab and the back overlap between 0.22 and 0.3 and are filled as one. The front starts at
  // 0.36, which leaves the darker back showing above it.
  c.Fill(Any({Rect(0.05, 0.14, 0.42, 0.3), Rect(0.05, 0.22, 0.95, 0.86)}), 0xFFC98F12);
  c.Fill(Polygon({{0.05, 0.36}, {0.95, 0.36}, {0.95, 0.86}, {0.05, 0.86}}), 0xFFF5C542);
}

// The program's own icon: a framed slide with a play mark.
void DrawProgram(Canvas& c) {
  // Painted from back to front, so the play mark has to come last.
  c.Fill(Rect(0.04, 0.14, 0.96, 0.86), 0xFF23364F);
  c.Fill(Rect(0.09, 0.19, 0.91, 0.81), 0xFF4F8FD8);
  c.Fill(Polygon({{0.09, 0.81}, {0.42, 0.47}, {0.62, 0.66}, {0.74, 0.55}, {0.91, 0.72}, {0.91, 0.81}}), 0xFF2E6B3A);
  c.Fill(Circle(0.73, 0.34, 0.07), 0xFFF5D442);
  c.Fill(Polygon({{0.38, 0.32}, {0.66, 0.5}, {0.38, 0.68}}), kWhite);
}

struct Drawing {
  const char* name;
  void (*draw)(Canvas&);
};

// An entry here is all a new icon needs: the order sets that of ProgramIconNames, and so of the
// groups in the pack.
constexpr Drawing kDrawings[] = {
    {"dlg_error", DrawError},       {"dlg_warning", DrawWarning}, {"dlg_question", DrawQuestion},
    {"dlg_information", DrawInformation}, {"file", DrawFile},    {"folder", DrawFolder},
};

}  // namespace

const std::vector<std::string>& ProgramIconNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> v;
    for (const Drawing& d : kDrawings) v.push_back(d.name);
    return v;
  }();
  return names;
}

const std::vector<int32_t>& ProgramIconSizes() {
  // Largest first: the group reader compares every entry with entry 0, so a
  // group that starts with its smallest image would always answer that one.
  static const std::vector<int32_t> sizes = {256, 48, 32, 16};
  return sizes;
}

// A name that is not in the table draws nothing and gives a fully transparent image.
Image DrawIcon(const std::string& name, int32_t size) {
  Canvas canvas(size);
  for (const Drawing& d : kDrawings)
    if (name == d.name) d.draw(canvas);
  return canvas.Take();
}

Image DrawProgramIcon(int32_t size) {
  Canvas canvas(size);
  DrawProgram(canvas);
  return canvas.Take();
}

// The directory stands before the image data but holds each body's size and offset, so all bodies
// are encoded first.
Bytes EncodeIconFile(const std::vector<Image>& images) {
  Bytes out;
  // Low byte first, as the format wants: 0x0120 is written as 20 01.
  auto put16 = [&out](uint32_t v) { out.push_back(uint8_t(v)), out.push_back(uint8_t(v >> 8)); };
  auto put32 = [&put16](uint32_t v) { put16(v & 0xFFFF), put16(v >> 16); };
  put16(0);  // reserved
  put16(1);  // icons
  put16(uint32_t(images.size()));
  std::vector<Bytes> bodies;
  for (const Image& image : images) bodies.push_back(EncodeDib(image));
  // The data starts after the 6 byte header and 16 bytes per entry, so with four images the first
  // body is at 6 + 64 = 70. Each later offset adds the size of the body before it.
  uint32_t offset = 6 + 16 * uint32_t(images.size());
  for (size_t i = 0; i < images.size(); ++i) {
    out.push_back(uint8_t(images[i].Width >= 256 ? 0 : images[i].Width));  // 0 means 256
    out.push_back(uint8_t(images[i].Height >= 256 ? 0 : images[i].Height));
    out.push_back(0);  // colour count
    out.push_back(0);  // reserved
    put16(1);          // planes
    put16(32);         // bits per pixel
    put32(uint32_t(bodies[i].size()));
    put32(offset);
    offset += uint32_t(bodies[i].size());
  }
  for (const Bytes& b : bodies) out.insert(out.end(), b.begin(), b.end());
  return out;
}

void AddProgramIcons(PackWriter& writer) {
  for (const std::string& name : ProgramIconNames()) {
    std::vector<Image> images;
    for (int32_t size : ProgramIconSizes()) images.push_back(DrawIcon(name, size));
    writer.AddIconGroup(name, images);
  }
}

}  // namespace iconpack
