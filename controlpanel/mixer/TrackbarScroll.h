#pragma once
#include <windows.h>

// Whether a trackbar's scroll message carries a move that the device must hear of: every
// code from SB_LINEUP to SB_BOTTOM, the arrow keys, Page Up and Down, a drag and its end
// position, Home and End. Only SB_ENDSCROLL, which follows each of them, moves nothing.
// A move that is not sent leaves the bar showing a value the device does not have.
inline bool TrackbarMoved(WPARAM wParam)
{
    return LOWORD(wParam) <= SB_BOTTOM;
}
