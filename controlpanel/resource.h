// Resource and control ids of kuvocpl. Read by windres (kuvocpl.rc) and by the
// C++ code, so this file holds nothing but plain #defines.
//
// The numbers are fixed: other programs find the panel's window and menus by
// them, and several ids repeat across dialogs on purpose (one number, a name
// per dialog where the meaning differs).
#ifndef KUVOCPL_RESOURCE_H
#define KUVOCPL_RESOURCE_H

#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif

// Main window: icon, menu, toolbar and title string share one id
#define IDR_MAINFRAME 128

// Notification-area icon: its context menu; the icon's id is the same number
#define IDR_TRAYMENU 205
#define ID_TRAYICON 205

// Tree images (icon resources)
#define IDI_INFO 232
#define IDI_CHANNELS 233
#define IDI_DEVICE 234
#define IDI_CLOCK 237

// Commands of the main menu and the icon menu
#define ID_APP_ABOUT 57664
#define ID_APP_EXIT 57665
#define ID_RESTORE 32775

// Main window: child window ids of the rebar and the status bar
#define IDW_REBAR 59392     // 0xE800
#define IDW_STATUSBAR 59393 // 0xE801

// String table: status bar idle text and the system menu's prompts
// (0xEF00 + (SC_xxx - 0xF000) / 16)
#define IDS_READY 57345
#define IDS_SC_SIZE 61184
#define IDS_SC_MOVE 61185
#define IDS_SC_MINIMIZE 61186
#define IDS_SC_MAXIMIZE 61187
#define IDS_SC_CLOSE 61190
#define IDS_SC_RESTORE 61202

// About box (modal)
#define IDD_ABOUTBOX 100
#define IDC_ABOUT_TEXT 1006
#define IDC_ABOUT_LINK 1028

// Driver Info page
#define IDD_DRVINFO 101
#define IDC_DRVINFO_GROUP 1000
#define IDC_DRVINFO_TEXT 1003

// Page tree (left pane)
#define IDD_SELECTION 103
#define IDC_PAGE_TREE 1002

// Sample Rate page
#define IDD_SAMPLERATE 104
#define IDC_RATE_GROUP 1032
#define IDC_RATE_APPLY 1038
#define IDC_RATE_COMBO 1040
#define IDC_RATE_DSD 1094

// Devices page
#define IDD_DEVICES 106
#define IDC_DEVICE_LIST 1050
#define IDC_SELECT_STREAMING 1081
#define IDC_MODE_GROUP 1090
#define IDC_MODE_SINGLE 1091
#define IDC_MODE_ALL 1092

// Static text page (the no-device page; also "No mixer pins." in a mixer)
#define IDD_STATICTEXT 208
#define IDC_STATICTEXT_TEXT 1030

// Buffer Settings page
#define IDD_BUFFERSETTINGS 247
#define IDC_STREAM_BUFFER_GROUP 1041
#define IDC_ASIO_BUFFER_GROUP 1042
#define IDC_STREAM_BUFFER_COMBO 1044
#define IDC_ASIO_BUFFER_COMBO 1045
#define IDC_BUFFER_APPLY 1048
#define IDC_STREAM_BUFFER_LENGTH 1049
#define IDC_ASIO_BUFFER_LENGTH 1050

// ASIO IN / ASIO OUT Channels pages (one dialog for both)
#define IDD_CHANNELS 248
#define IDC_CHANNEL_LIST 1051

// Device page (one per device)
#define IDD_DEVICE 249
#define IDC_HW_INPUTS_MIXER 1052
#define IDC_DEVICE_INFO 1053
#define IDC_SW_OUTPUTS_MIXER 1055
#define IDC_VOLUME_BYPASS 1093
#define IDC_FORBID_RATE_CHANGE 1097

// Mixer window (top-level, sized by code)
#define IDD_MIXER 251

// Mixer connection cell: the four weights A (L->L), B (L->R), C (R->L), D (R->R)
#define IDD_MIXER_CONNECTION 253
#define IDC_WEIGHT_A 1069
#define IDC_WEIGHT_B 1070
#define IDC_WEIGHT_C 1071
#define IDC_WEIGHT_D 1072

// Mixer strips: stereo output strip and stereo input strip share the meter
// and label ids
#define IDD_STEREO_OUTPUT 254
#define IDD_STEREO_INPUT 255
#define IDC_STRIP_METER_LEFT 1055
#define IDC_STRIP_METER_RIGHT 1057
#define IDC_FADER_RIGHT 1059
#define IDC_FADER_LEFT 1061
#define IDC_LINK 1062
#define IDC_MUTE 1063
#define IDC_STRIP_LABEL 1065
#define IDC_VALUE_LEFT 1066
#define IDC_VALUE_RIGHT 1068
#define IDC_ZERO_DB 1080

// Weight dialog (modal, opened from a connection cell; closes with IDOK)
#define IDD_WEIGHT 256
#define IDC_WEIGHT_CONNECTED 1073
#define IDC_WEIGHT_SLIDER 1074
#define IDC_WEIGHT_VALUE 1076

// Status Info page
#define IDD_STATUSINFO 257
#define IDC_COUNTER_DESCRIPTION 1082
#define IDC_COUNTER_GROUP 1083
#define IDC_COUNTER_LIST 1084

// Echo effect page (Plugin%u, one per device with the effect)
#define IDD_PLUGIN 258
#define IDC_PLUGIN_DELAY 1085
#define IDC_PLUGIN_AMP 1086
#define IDC_PLUGIN_DELAY_TEXT 1087
#define IDC_PLUGIN_AMP_TEXT 1088
#define IDC_PLUGIN_CHANNEL 1089

// Support report (Help menu)
#define ID_SUPPORT_REPORT 33100

// Typed level of a fader or a weight (modal, F2 or a right-click on it)
#define IDD_TYPED_LEVEL 320
#define IDC_TYPED_LEVEL_LABEL 1300
#define IDC_TYPED_LEVEL_EDIT 1301
#define IDC_TYPED_LEVEL_REFUSAL 1302

// Presets: the presets dialog (modal, one device), the name dialog, the device page's
// button and last-loaded line, and the mixer windows' system-menu item (a system command:
// its low four bits are zero)
#define IDD_PRESETS 300
#define IDD_PRESET_NAME 301
#define IDC_DEVICE_PRESETS 1200
#define IDC_DEVICE_LAST_PRESET 1201
#define IDC_PRESET_LIST 1202
#define IDC_PRESET_LOAD 1203
#define IDC_PRESET_SAVE 1204
#define IDC_PRESET_RENAME 1205
#define IDC_PRESET_DELETE 1206
#define IDC_PRESET_UNDO 1207
#define IDC_PRESET_FIRST 1208
#define IDC_PRESET_EXPORT 1209
#define IDC_PRESET_IMPORT 1210
#define IDC_PRESET_LAST 1211
#define IDC_PRESET_NAME 1212
#define IDC_PRESET_NAME_PROBLEM 1213
#define ID_MIXER_PRESETS 33008

#endif
