// Resource ids, shared by the resource script and the C++. The control ids
// are the dialog's (ui/control_ids.h); the payload marker's string
// is the one platform/string_table.h names.
#pragma once
#include "control_ids.h"

#define IDD_MAIN 100
#define IDD_ABOUT 101
#define IDI_PANEL_ICON 101
#define IDS_PAYLOAD_MARKER 999
