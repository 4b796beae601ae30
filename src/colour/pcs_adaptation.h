// Connection-space and white adaptation: moves colours from the connection space of a link's
// first profile into that of its second, adapting between their media whites as the link code
// asks (none, media-white scaling, or chromatic adaptation through a cone-response matrix). Which
// code a link gets is decided from the rendering intents elsewhere (create/intent_rules.h).
//
// 16-bit triples are XYZ16 (plain XYZ, D50 = 31595, 32768, 27030) or Lab16; double triples are
// XYZ with the illuminant's Y = 1.0, or L*, a*, b*. Input and output may be the same array.
// Every operation returns 1, or 0 with lastError QV2_ERR_INVALID_ARG for a null pointer or a
// record whose PCS is neither 'XYZ ' nor 'Lab ' (checked only when count > 0; nothing is
// written then). A media-white component of 0 is taken as 1, the smallest code, and an
// illuminant component of 0 is refused, so no division by zero can happen.
#pragma once
#include "colour/pcs_records.h"
#include "core/types.h"

namespace qv2 {

// Dispatch on link->code: LINK_ABSOLUTE to the absolute link, the three LINK_ADAPT_* codes to
// the chromatic link, anything else (LINK_AUTO and LINK_RELATIVE included) to the PCS change.
u32 AdaptLink16(const LinkRecord *link, const u16 *in, u16 *out, u32 count);
u32 AdaptLinkReal(const LinkRecord *link, const double *in, double *out, u32 count);

// Relative link: only the change of connection space, through the illuminants.
u32 ConvertPcs16(const LinkRecord *link, const u16 *in, u16 *out, u32 count);
u32 ConvertPcsReal(const LinkRecord *link, const double *in, double *out, u32 count);

// Absolute colorimetric link: relative XYZ times first white over first illuminant, then times
// second illuminant over second white. Equal whites and illuminants run the relative link.
u32 AbsoluteLink16(const LinkRecord *link, const u16 *in, u16 *out, u32 count);
u32 AbsoluteLinkReal(const LinkRecord *link, const double *in, double *out, u32 count);

// Cone-response matrix A and its tabulated inverse B of a link code (identity for codes other
// than the three LINK_ADAPT_*); always 1 unless out is null.
u32 ConeMatrix(double *out, u32 code);
u32 InverseConeMatrix(double *out, u32 code);
// The XYZ adaptation matrix of the link, B x diag(A w2 / A w1) x A, from the two media whites.
// 0 with lastError 11 when a cone response of the first white is 0 or the result is not finite.
u32 AdaptationMatrix(double *out, const LinkRecord *link);

// Chromatic-adaptation link: absolute XYZ of the first record, the adaptation matrix, then the
// second record's connection space. The matrix is built once per call.
u32 ChromaticLink16(const LinkRecord *link, const u16 *in, u16 *out, u32 count);
u32 ChromaticLinkReal(const LinkRecord *link, const double *in, double *out, u32 count);

// The black of version 4 perceptual tables: the perceptual reference medium's, XYZ relative to the
// D50 white. Version 2 perceptual tables put black at zero.
constexpr double PERCEPTUAL_REFERENCE_BLACK[3] = {0.00336, 0.0034731, 0.00287};

// Moves count triples of a connection space ('XYZ ' as XYZ16, 'Lab ' as Lab16) from the black of
// version 2 perceptual tables to that of version 4 ones (toVersion4), or back: each XYZ
// component, relative to the D50 white, is scaled linearly so that the one black lands on the
// other and white stays where it is. In place; 1, or 0 with 11 for another space or null triples.
u32 MovePerceptualBlack16(u32 pcs, u16 *triples, u32 count, bool toVersion4);

}  // namespace qv2
