// Row kernels of the fast long pipelines. Each works on `n` values of one
// column class of a row (the columns 4m + j for one j), read through pointers
// that already point at the wanted neighbour, so every loop runs with unit
// stride and no edge cases, and the compiler vectorises it (AVX2 or the
// baseline processor's vectors). They compute exactly what the reference
// steps compute for those sites.
#pragma once

#include <cstdint>

#include "rawconv/colour_params.h"
#include "rawconv/reference_finish.h"

namespace zkm37::rawconv::fast {

// The kernels in use: AVX2 when the processor has it and neither
// ZKM37_FORCE_SCALAR nor ZKM37_FORCE_GENERIC was set when the first
// conversion chose them, the baseline builds otherwise; with AVX2, the 640S
// kernels' AVX-512 builds when the processor has AVX-512 (see
// CpuFeature::kAvx512) and ZKM37_FORCE_AVX2 was not set ("AVX-512"). The
// choice is made once for the process.
const char* KernelsInUse();

// Green at colour sites with the estimate flag (step 2); a null `flag`
// leaves the flags out.
void GreenAtColour(const int16_t* c, const int16_t* l, const int16_t* r, const int16_t* u,
                   const int16_t* d, const int16_t* l2, const int16_t* r2, const int16_t* u2,
                   const int16_t* d2, int16_t* green, int16_t* flag, int n, int flat, int busy);

// Smoothing of green sites (step 3), then the clamp to 0..1023.
void SmoothGreenSites(const int16_t* g, const int16_t* l, const int16_t* r, const int16_t* u,
                      const int16_t* d, const int16_t* fl, const int16_t* fr, const int16_t* fu,
                      const int16_t* fd, int16_t* out, int n);
void ClampLevels(const int16_t* in, int16_t* out, int n);

// A colour from the two sites a and b that carry it around a site of green g:
// (Sa + Sb + 2g - Ga - Gb) / 2 (step 4). The AVX2 builds of these two work
// in 16-bit lanes: samples are levels 0..1023 and greens within
// -1023..2047 (the estimates of GreenAtColour stay within -512..1535).
void ColourFromPair(const int16_t* g, const int16_t* sa, const int16_t* sb, const int16_t* ga,
                    const int16_t* gb, int16_t* out, int n);
// The same along the diagonal with the smaller score; tl/br is the
// top-left/bottom-right pair, tr/bl the other.
void ColourFromDiagonals(const int16_t* g, const int16_t* stl, const int16_t* sbr,
                         const int16_t* str, const int16_t* sbl, const int16_t* gtl,
                         const int16_t* gbr, const int16_t* gtr, const int16_t* gbl, int16_t* out,
                         int n);

// Highlight limit and the colour matrix with picture controls (steps 5, 6).
struct LumaSetup {
  int k[3][3];  // luminance, Cb, Cr rows applied to red, green, blue
  int threshold;
  int brightness, contrast, saturation;
  int sine, cosine;
};
// The setup of the colour step for a header's parameters.
LumaSetup MakeLumaSetup(const ColourParams& p);
void ToLuminance(const int16_t* red, const int16_t* green, const int16_t* blue, int16_t* y,
                 int16_t* cr, int16_t* cb, int n, const LumaSetup& s);

// The mean of four values, written back to all four (step 7).
void AverageFour(int16_t* a, int16_t* b, int16_t* c, int16_t* d, int n);

// Sharpening (step 8): rows[i] points at row r - 2 + i, and at(i, dx) gives
// the value in row r - 2 + i at column x + dx (dx -2..1). Luminance is
// 0..1023 and the gains at most 4 (the AVX2 build works in 16-bit lanes).
struct SharpenSetup {
  int threshold;  // no change for |d| up to this
  int highFrom;   // |d| from here takes the high gain
  int low, high;  // gains in quarters
};
// The setup for one of the pipelines' sharpening constants.
SharpenSetup MakeSharpenSetup(const reference::Sharpening& s);
void Sharpen(const int16_t* const at[4][4], int16_t* out, int n, const SharpenSetup& s);

// The quadratic interpolation of the enlargement; c1 = s + q and c2 = q - s.
void Interpolate(const int16_t* prev, const int16_t* cur, const int16_t* next, int16_t* out, int n,
                 int c1, int c2);

// Luminance and colour differences (plus 512) to blue, green and red bytes.
void ToBytes(const int16_t* y, const int16_t* cr, const int16_t* cb, uint8_t* blue, uint8_t* green,
             uint8_t* red, int n);

// Luminance and colour differences of the older pipelines (see
// LumaChromaSetup): the 8-bit pipelines' quotient by 2048 in 32-bit sums
// (the caller makes sure they fit), and the 640x480 long-header pipeline's
// shift by 17 in 64-bit sums.
struct LumaChromaCoefficients {
  int y[3], cr[3], cb[3];
  int brightness, chromaOffset;
};
void LumaChroma8(const int16_t* red, const int16_t* green, const int16_t* blue, int32_t* y,
                 int32_t* cr, int32_t* cb, int n, const LumaChromaCoefficients& k);
void LumaChromaWide(const int16_t* red, const int16_t* green, const int16_t* blue, int32_t* y,
                    int32_t* cr, int32_t* cb, int n, const LumaChromaCoefficients& k);
// LumaChroma8 into 16-bit values, for coefficients that keep every result
// within 16 bits.
void LumaChroma8Narrow(const int16_t* red, const int16_t* green, const int16_t* blue, int16_t* y,
                       int16_t* cr, int16_t* cb, int n, const LumaChromaCoefficients& k);
// LumaChromaWide in 32-bit sums, for coefficients that keep them there.
void LumaChroma17(const int16_t* red, const int16_t* green, const int16_t* blue, int32_t* y,
                  int32_t* cr, int32_t* cb, int n, const LumaChromaCoefficients& k);

// The adaptive luminance filter of the older pipelines over rows up, mid and
// down (each readable one value beyond both ends). The gradient sum is
// compared with divisor x (threshold + 1) and divisor x limit instead of
// being divided; the caller makes sure the sums fit in 32 bits.
struct FilterSetup {
  int lowFrom;   // gradient sums from here take the low gain
  int highFrom;  // and from here the high gain
  int low, high;
  bool towardMean;
  int maximum;
};
void FilterLuma32(const int32_t* up, const int32_t* mid, const int32_t* down, int16_t* out, int n,
                  const FilterSetup& f);
void FilterLuma16(const int16_t* up, const int16_t* mid, const int16_t* down, int16_t* out, int n,
                  const FilterSetup& f);

// FilterLuma16 for values within -900..900 (so that every sum, up to 36 x
// the largest value, stays within 16 bits), worked in 16-bit lanes when the
// gains are 64 and 128.
inline constexpr int kNarrowFilterLimit = 900;
void FilterLumaNarrow(const int16_t* up, const int16_t* mid, const int16_t* down, int16_t* out,
                      int n, const FilterSetup& f);

// The longest row the row kernels below take.
inline constexpr int kMaxRow = 1024;

// The finish of the 640x480 and 800x600 pipelines for a row of n sites:
// luminance bytes clamp(Y >> shift, 0, 255) through the contrast table,
// signed colour-difference bytes clamp((C - chromaOffset) >> shift, -128,
// 127), then blue, green and red (>> 10) interleaved into pixels, each byte
// through the tone table. A null table is the identity.
struct FinishSetup {
  int shift;
  int chromaOffset;
  const uint8_t* contrast;
  const uint8_t* tone;
};
void FinishRow8(const int16_t* y, const int32_t* cr, const int32_t* cb, int n, const FinishSetup& f,
                uint8_t* out);
// The same from 16-bit colour differences, for C - chromaOffset within 16
// bits.
void FinishRow8(const int16_t* y, const int16_t* cr, const int16_t* cb, int n, const FinishSetup& f,
                uint8_t* out);

// 640S in one pass per row pair and one per output row: the steps from red
// and blue to the finished pixels with nothing kept in between but the
// luminance rows and the colour differences' shares.

// The sites of one run of a row (one column parity) for the colour step:
// their kind, green and sample, and the eight neighbour runs that give the
// missing colours: for red and blue sites ColourFromDiagonals' stl, sbr, str,
// sbl, gtl, gbr, gtr, gbl; for green sites ColourFromPair's sa, sb, ga, gb
// along the row, then across it.
struct SiteRun {
  SiteKind kind;
  const int16_t* green;
  const int16_t* sample;
  const int16_t* n[8];
};

// The colour differences' shares of red, green and blue for a row finished
// without contrast and tone tables ((1024 Y + k C) >> 10 is Y + (k C >> 10)),
// made once for the two rows of a pair (their colour differences are the
// same). They are kept in the order in which packing two vectors of 16-bit
// lanes into bytes puts them back in a row: of each 64 columns from 64q,
// first the columns 64q + 16k + (0..7), then 64q + 16k + (8..15), k = 0..3.
struct PairedShares {
  alignas(32) int16_t red[kMaxRow];
  alignas(32) int16_t green[kMaxRow];
  alignas(32) int16_t blue[kMaxRow];
};

// Rows top and top + 1 (runs[i][j]: row top + i, columns 2m + j, n sites
// each, a multiple of 32 and at most kMaxRow / 2): red and blue as ColourFromDiagonals and
// ColourFromPair give them, luminance and colour differences as
// LumaChroma8Narrow, the luminance put together into the plain rows y0 and
// y1 (2n values), the colour differences averaged over each 2x2 block
// (MeanOfFourTwice) and their shares (of the colour differences clamped to
// -128..127) into `shares`.
void ColourPairShares(const SiteRun (&runs)[2][2], int n, const LumaChromaCoefficients& k,
                      int16_t* y0, int16_t* y1, PairedShares* shares);

// FilterLumaNarrow of a row of n sites (a multiple of 64) finished with the
// shares of its colour differences: each byte clamp(Y + share, 0, 255), as
// FinishRow8 finishes a row without shift, offset or tables.
void FilterAndFinish(const int16_t* up, const int16_t* mid, const int16_t* down,
                     const PairedShares& s, int n, const FilterSetup& f, uint8_t* out);

// ToBytes for a row of n sites, interleaved into pixels with each byte
// through `tone` (null: the identity).
void ToPixels(const int16_t* y, const int16_t* cr, const int16_t* cb, int n, const uint8_t* tone,
              uint8_t* out);

// clamp((wa x a + wb x b) >> 4, 0, 1023): one output row of the 8/5
// enlargement.
void Blend16(const int16_t* a, const int16_t* b, int16_t* out, int n, int wa, int wb);

// Five output rows of the 5/4 enlargement from four source rows of values
// within 0..255, clamped to 0..255.
void Enlarge5of4Rows(const int16_t* p0, const int16_t* p1, const int16_t* p2, const int16_t* p3,
                     int16_t* o0, int16_t* o1, int16_t* o2, int16_t* o3, int16_t* o4, int n);

// The 5/4 enlargement along a row: `blocks` blocks of four values (within
// 2^19 in size) give five each, clamped to 0..255.
void Enlarge5of4Across(const int32_t* in, int16_t* out, int blocks);
void Enlarge5of4Across(const int16_t* in, int16_t* out, int blocks);

// The level tables of the older pipelines: entries for samples 0..2047
// (negative samples take entry 0), with room after the last for the AVX2
// build's lookups.
inline constexpr int kLevelTableSize = 2048;
inline constexpr int kLevelTableRoom = kLevelTableSize + 16;
// Level correction of a row of 2n samples through two tables: sample 2m
// through t0 into out0[m], 2m + 1 through t1 into out1[m]. True when some
// sample is 2048 or above (those got the last entry; the caller corrects
// them).
bool LevelRow(const int16_t* line, const int16_t* t0, const int16_t* t1, int16_t* out0,
              int16_t* out1, int n);
// The same, with the samples past the tables (never a camera's ten bits)
// then worked out one by one: sample 2m of site kind kind0, 2m + 1 of kind1.
void LevelRowExact(const int16_t* line, const int16_t* t0, const int16_t* t1, int kind0, int kind1,
                   const LevelParams& level, int16_t* out0, int16_t* out1, int n);
// Fills a level table (kLevelTableRoom entries) for site kind `kind`: the
// entries for samples 0..kLevelTableSize - 1, then the room zeroed.
void FillLevelTable(int kind, const LevelParams& level, int16_t* table);

// Level tables for 8-bit samples whose levels are bytes (the 8-bit
// pipelines): the two tables of a row, even and odd columns, also arranged
// for byte shuffles (chunk c of both side by side, each chunk XORed with the
// one before, for the low and the high 128 entries).
struct ByteLevelTables {
  uint8_t even[256], odd[256];
  alignas(32) uint8_t low[8][32], high[8][32];
};
ByteLevelTables MakeByteLevelTables(const int16_t* even, const int16_t* odd);
// Level correction of a row of 2n 8-bit samples: sample 2m through the even
// table into out0[m], 2m + 1 through the odd one into out1[m].
void LevelRow(const uint8_t* line, const ByteLevelTables& t, int16_t* out0, int16_t* out1, int n);

// A row of 2n values taken apart into its even and odd columns.
void SplitColumns(const int16_t* in, int16_t* even, int16_t* odd, int n);
// A row put together from its even and odd columns (n of each).
void MergeColumns(const int32_t* even, const int32_t* odd, int32_t* out, int n);
void MergeColumns(const int16_t* even, const int16_t* odd, int16_t* out, int n);
// The mean (a + b + c + d) >> 2 of n quadruples, each written to two
// neighbouring columns of `out`.
void MeanOfFourTwice(const int32_t* a, const int32_t* b, const int32_t* c, const int32_t* d,
                     int32_t* out, int n);
// The 16-bit one for values whose sums of four stay within 16 bits.
void MeanOfFourTwice(const int16_t* a, const int16_t* b, const int16_t* c, const int16_t* d,
                     int16_t* out, int n);

}  // namespace zkm37::rawconv::fast
