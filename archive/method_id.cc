// How an entry's data is stored, by its method id.
#include "archive/method_id.h"

Method method_of(const char *method_id, int level, char os_id) {
    const uint8_t *id = reinterpret_cast<const uint8_t *>(method_id);
    if (!is_method_id(id, IDS_LHA_FAMILY)) return METHOD_UNKNOWN;
    if (id[1] == 'l' && id[2] == 'z') {
        switch (id[3]) {
        case 's': return METHOD_LZS;
        case '4': return METHOD_STORED;
        case '5': return METHOD_LZ5;
        default: return METHOD_UNKNOWN;
        }
    }
    if (id[1] == 'p') {
        switch (id[3]) {
        case '0': return METHOD_STORED;
        case '1': return METHOD_PM1;
        case '2': return METHOD_PM2;
        default: return METHOD_UNKNOWN;
        }
    }
    switch (id[3]) {
    case 'd': return METHOD_DIRECTORY;
    case '0': return METHOD_STORED;
    case '1': return METHOD_LH1;
    case '4': return METHOD_LH4;
    case '5': return METHOD_LH5;
    case '6': return METHOD_LH6;
    case '7': return level == 1 && os_id == ' ' ? METHOD_LHARK : METHOD_LH7;
    case 'x': return METHOD_LHX;
    case '2': return METHOD_LH2;
    case '3': return METHOD_LH3;
    default: return METHOD_UNKNOWN;
    }
}
