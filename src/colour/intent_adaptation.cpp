/*
 * Answers each call with Fail(QV2_ERR_INVALID_ARG): the link, point and matrix routines here read
 * no argument and write no output.
 */
#include "colour/intent_adaptation.h"

#include "core/status.h"

// The parameters are unnamed and the result does not depend on them, so a count of 0 is answered
// just like a full buffer, and the triples behind the output pointer stay as they were.
u32 AdaptLink16(const LinkRecord *, const u16 *, u16 *, u32) { return Fail(QV2_ERR_INVALID_ARG); }
u32 AdaptLinkReal(const LinkRecord *, const double *, double *, u32) { return Fail(QV2_ERR_INVALID_ARG); }
u32 ConvertPcs16(const LinkRecord *, const u16 *, u16 *, u32) { return Fail(QV2_ERR_INVALID_ARG); }
u32 ConvertPcsReal(const LinkRecord *, const double *, double *, u32) { return Fail(QV2_ERR_INVALID_ARG); }
u32 ToAbsoluteXyz16(const PcsPointRecord *, const u16 *, u16 *, u32) { return Fail(QV2_ERR_INVALID_ARG); }
u32 FromAbsoluteXyz16(const PcsPointRecord *, const u16 *, u16 *, u32) { return Fail(QV2_ERR_INVALID_ARG); }
u32 ToAbsoluteXyzReal(const PcsPointRecord *, const double *, double *, u32) { return Fail(QV2_ERR_INVALID_ARG); }
u32 FromAbsoluteXyzReal(const PcsPointRecord *, const double *, double *, u32) { return Fail(QV2_ERR_INVALID_ARG); }
u32 AbsoluteLink16(const LinkRecord *, const u16 *, u16 *, u32) { return Fail(QV2_ERR_INVALID_ARG); }
u32 AbsoluteLinkReal(const LinkRecord *, const double *, double *, u32) { return Fail(QV2_ERR_INVALID_ARG); }
u32 ConeMatrix(double *, u32) { return Fail(QV2_ERR_INVALID_ARG); }
u32 InverseConeMatrix(double *, u32) { return Fail(QV2_ERR_INVALID_ARG); }
// The matrix is not filled in, so callers must test the result before they read it.
u32 AdaptationMatrix(double *, const LinkRecord *) { return Fail(QV2_ERR_INVALID_ARG); }
u32 ChromaticLink16(const LinkRecord *, const u16 *, u16 *, u32) { return Fail(QV2_ERR_INVALID_ARG); }
u32 ChromaticLinkReal(const LinkRecord *, const double *, double *, u32) { return Fail(QV2_ERR_INVALID_ARG); }
