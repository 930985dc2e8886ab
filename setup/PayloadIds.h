// The resource identifiers of the images the kit carries (type RCDATA), for
// the kit's code and its resource script alike (the resource compiler reads
// macros only).
#pragma once

#define VXSETUP_PAYLOAD_REMOVER 101
// The five drivers, in catalogue order.
#define VXSETUP_PAYLOAD_VXLNK03 102
#define VXSETUP_PAYLOAD_VXLNK04 103
#define VXSETUP_PAYLOAD_VXVOL02 104
#define VXSETUP_PAYLOAD_VXAID02 105
#define VXSETUP_PAYLOAD_VXENV01 106
