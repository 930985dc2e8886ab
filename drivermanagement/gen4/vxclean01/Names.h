// The remover's names as text macros, for the C++ constants and for the
// program's version resource alike (the resource compiler reads macros only).
#pragma once

#define VXCLEAN01_SERVICE_NAME L"vxclean01"
#define VXCLEAN01_FILE_NAME L"vxclean01.exe"
#define VXCLEAN01_DISPLAY_NAME L"CV Valdrin Drivers Auto Removal (v1)"
// The maker and the product as the drivers' own display names give them.
#define VXCLEAN01_COMPANY_NAME L"Corvane"
#define VXCLEAN01_PRODUCT_NAME L"Corvane Protection"
