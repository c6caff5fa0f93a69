// The main window's progress bar (control IDC_PROGRESS): a whole percent, 0 to 100.
#pragma once
#include <stdint.h>

#include "engine/patch_engine.h"
#include "platform/window.h"

extern WindowHandle progressBar;

// Takes the bar's handle from mainWindow and sets range 0..100, step 1.
void InitProgressBar();
// Sends the position as it is; 0 empties the bar.
void SetProgress(int32_t percent);
// The checksum's progress: nothing when total is 0, otherwise the percent
// of done in total, rounded half to even.
void ReportCrcProgress(int32_t done, int32_t total);

// The bar as the engine's progress sink: checksum blocks through
// ReportCrcProgress, search percents through SetProgress.
ProgressSink& ProgressBarSink();
