/* The public headers are plain C99 and the library links from C. */
#include <qv2/api.h>
#include <qv2/extensions.h>
#include <stdio.h>

int main(void) {
    VersionRecord r;
    if (QV2GetVersion(&r) != &r || r.version != 0x02010002u || r.date != 20031205u) {
        printf("unexpected version record\n");
        return 1;
    }
    if (sizeof(VersionRecord) != 12 || sizeof(ProfileSource) != 16 ||
        sizeof(ProfileCheckResult) != 20 || sizeof(HardwareTable) != 16) {
        printf("record sizes differ from the interface\n");
        return 1;
    }
    QV2ResetErrorCode();
    return QV2GetLastError() == QV2_ERR_NONE ? 0 : 1;
}
