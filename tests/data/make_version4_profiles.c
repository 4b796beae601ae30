/* Re-encodes ICC profiles with Little CMS, reading every tag and writing it back so that the
   writer chooses the element types of the new version: as 4.3, lookup tables become 'mAB '/'mBA '
   and tone curves may become 'para'; as 2.1, the reverse.

   Going to 4.3, a 16-bit table ('mft2') with a Lab side is also given the version 4 Lab encoding:
   version 2 codes stop at 65280 for L* 100 (and a*, b* scale alike) where version 4 codes run to
   65535, so the curves on that side are composed with the change of encoding (sampled at 4096
   points). A plain read and write would label the version 2 numbers as version 4 ones and move
   the colours. 8-bit tables ('mft1') encode Lab alike in both versions and are left as read.

   Usage: make_version4_profiles 4.3|2.1 in.icc out.icc [in.icc out.icc ...]
   The profiles of tests/data were made with (from tests/data):
     cc -O2 make_version4_profiles.c -o /tmp/make_version4_profiles -llcms2
     /tmp/make_version4_profiles 4.3 default_cmyk.icc default_cmyk-v4.icc lab.icc lab-v4.icc \
         test-cmyk-press.icc test-cmyk-press-v4.icc test-rgb-lut.icc test-rgb-lut-v4.icc
     /tmp/make_version4_profiles 2.1 colord-sRGB.icc colord-sRGB-v2.icc \
         colord-AdobeRGB1998.icc colord-AdobeRGB1998-v2.icc \
         colord-ProPhotoRGB.icc colord-ProPhotoRGB-v2.icc colord-Rec709.icc colord-Rec709-v2.icc \
         colord-Bluish.icc colord-Bluish-v2.icc */
#include <lcms2.h>
#include <lcms2_plugin.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define SAMPLES 4096

static cmsUInt32Number Be32(const unsigned char *p) {
    return (cmsUInt32Number)p[0] << 24 | (cmsUInt32Number)p[1] << 16 | (cmsUInt32Number)p[2] << 8 |
           p[3];
}

/* The tag table entry of a tag in the file: its element's offset, and its type (0 when the
   tag cannot be found). */
static cmsUInt32Number FileTag(const unsigned char *file, long length, cmsTagSignature tag,
                               cmsUInt32Number *offset) {
    *offset = 0;
    if (length < 132) return 0;
    cmsUInt32Number count = Be32(file + 128);
    for (cmsUInt32Number k = 0; k < count && 132 + 12 * (long)(k + 1) <= length; ++k) {
        const unsigned char *entry = file + 132 + 12 * k;
        *offset = Be32(entry + 4);
        if (Be32(entry) == (cmsUInt32Number)tag && (long)*offset + 4 <= length)
            return Be32(file + *offset);
    }
    return 0;
}

static int IsAToB(cmsTagSignature t) {
    return t == cmsSigAToB0Tag || t == cmsSigAToB1Tag || t == cmsSigAToB2Tag;
}
static int IsBToA(cmsTagSignature t) {
    return t == cmsSigBToA0Tag || t == cmsSigBToA1Tag || t == cmsSigBToA2Tag;
}

/* A curve set whose curves are composed with the Lab encoding change: on the input side a
   version 4 code is turned into a version 2 code before the curve, on the output side the
   curve's version 2 code into a version 4 code. */
static cmsStage *ReencodedCurves(cmsContext ctx, cmsStage *stage, int input) {
    const _cmsStageToneCurvesData *data = (const _cmsStageToneCurvesData *)cmsStageData(stage);
    cmsToneCurve *curves[cmsMAXCHANNELS];
    cmsUInt16Number values[SAMPLES];
    for (cmsUInt32Number c = 0; c < data->nCurves; ++c) {
        for (int k = 0; k < SAMPLES; ++k) {
            double x = (double)k / (SAMPLES - 1);
            if (input) x = x * 65280.0 / 65535.0;
            double y = cmsEvalToneCurveFloat(data->TheCurves[c], (cmsFloat32Number)x);
            if (!input) y = y * 65535.0 / 65280.0;
            if (y > 1.0) y = 1.0;
            if (y < 0.0) y = 0.0;
            values[k] = (cmsUInt16Number)(y * 65535.0 + 0.5);
        }
        curves[c] = cmsBuildTabulatedToneCurve16(ctx, SAMPLES, values);
    }
    cmsStage *result = cmsStageAllocToneCurves(ctx, data->nCurves, curves);
    for (cmsUInt32Number c = 0; c < data->nCurves; ++c) cmsFreeToneCurve(curves[c]);
    return result;
}

/* The table of an 'mft2' tag with a Lab side, its curves on that side re-encoded. */
static int ReencodeLabTable(cmsHPROFILE p, cmsTagSignature tag, int labIn, int labOut) {
    cmsPipeline *lut = (cmsPipeline *)cmsReadTag(p, tag);
    if (lut == NULL) return 1;
    cmsContext ctx = cmsGetProfileContextID(p);
    cmsPipeline *result =
        cmsPipelineAlloc(ctx, cmsPipelineInputChannels(lut), cmsPipelineOutputChannels(lut));
    cmsStage *first = cmsPipelineGetPtrToFirstStage(lut), *last = first;
    for (cmsStage *s = first; s != NULL; s = cmsStageNext(s)) last = s;
    for (cmsStage *s = first; s != NULL; s = cmsStageNext(s)) {
        int curves = cmsStageType(s) == cmsSigCurveSetElemType;
        cmsStage *copy;
        if (curves && s == first && labIn)
            copy = ReencodedCurves(ctx, s, 1);
        else if (curves && s == last && labOut)
            copy = ReencodedCurves(ctx, s, 0);
        else
            copy = cmsStageDup(s);
        cmsPipelineInsertStage(result, cmsAT_END, copy);
    }
    int ok = cmsWriteTag(p, tag, result);
    cmsPipelineFree(result);
    return ok;
}

static int Reencode(const char *in, const char *out, double version) {
    FILE *f = fopen(in, "rb");
    if (f == NULL) {
        fprintf(stderr, "%s: cannot open\n", in);
        return 0;
    }
    fseek(f, 0, SEEK_END);
    long length = ftell(f);
    fseek(f, 0, SEEK_SET);
    unsigned char *file = malloc((size_t)length);
    if (file == NULL || fread(file, 1, (size_t)length, f) != (size_t)length) {
        fprintf(stderr, "%s: cannot read\n", in);
        fclose(f);
        free(file);
        return 0;
    }
    fclose(f);
    cmsHPROFILE p = cmsOpenProfileFromMem(file, (cmsUInt32Number)length);
    if (p == NULL) {
        fprintf(stderr, "%s: not a profile\n", in);
        free(file);
        return 0;
    }
    const int toVersion4 = version >= 4.0 && cmsGetEncodedICCversion(p) < 0x4000000;
    const int lab = cmsSigLabData;
    const int space = (int)cmsGetColorSpace(p), pcs = (int)cmsGetPCS(p);
    cmsInt32Number n = cmsGetTagCount(p);
    cmsTagSignature tags[256];
    cmsUInt32Number offsets[256];
    int ok = n <= 256;
    for (cmsInt32Number k = 0; k < n && ok; ++k) {
        const cmsTagSignature tag = cmsGetTagSignature(p, (cmsUInt32Number)k);
        tags[k] = tag;
        const cmsUInt32Number type = FileTag(file, length, tag, &offsets[k]);
        const int a2b = IsAToB(tag), b2a = IsBToA(tag);
        /* A tag that shares its element with an earlier one of the same kind stays shared (a
           table of each direction has its own version 4 type). */
        cmsInt32Number same = -1;
        for (cmsInt32Number j = 0; j < k && same < 0; ++j)
            if (offsets[j] == offsets[k] && IsAToB(tags[j]) == a2b && IsBToA(tags[j]) == b2a)
                same = j;
        if (same >= 0) {
            ok = cmsLinkTag(p, tag, tags[same]);
            continue;
        }
        const int labIn = (a2b && space == lab) || (b2a && pcs == lab);
        const int labOut = (a2b && pcs == lab) || (b2a && space == lab);
        if (toVersion4 && (labIn || labOut) && type == cmsSigLut16Type)
            ok = ReencodeLabTable(p, tag, labIn, labOut);
        else
            (void)cmsReadTag(p, tag); /* a tag Little CMS cannot decode is kept as it stands */
    }
    cmsSetProfileVersion(p, version);
    ok = ok && cmsSaveProfileToFile(p, out);
    if (!ok) fprintf(stderr, "%s: cannot write\n", out);
    cmsCloseProfile(p);
    free(file);
    return ok;
}

int main(int argc, char **argv) {
    double version = argc > 1 ? atof(argv[1]) : 0.0;
    if (argc < 4 || argc % 2 != 0 || (version != 2.1 && version != 4.3)) {
        fprintf(stderr, "usage: %s 4.3|2.1 in.icc out.icc [in.icc out.icc ...]\n", argv[0]);
        return 2;
    }
    for (int k = 2; k + 1 < argc; k += 2)
        if (!Reencode(argv[k], argv[k + 1], version)) return 1;
    return 0;
}
