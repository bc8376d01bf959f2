// resource.h - the numbers of the driver's dialogs, their controls and its
// strings, shared by the resource script (tolvan16.rc) and the code.
//
// Only "#define NAME number" lines: the resource converter reads this file
// as the resource compiler would.
#pragma once

// Dialog templates.
#define IDD_ABOUT 2000
#define IDD_HEADER 2001

// The About box.
#define IDC_ABOUT_NAME 100
#define IDC_ABOUT_VERSION 101
#define IDC_ABOUT_NOTICE 102

// The page header's labels.
#define IDC_LBL_VERSION 201
#define IDC_LBL_ENCODED 202
#define IDC_LBL_BITS 203
#define IDC_LBL_HRES 204
#define IDC_LBL_VRES 205
#define IDC_LBL_PLANES 206
#define IDC_LBL_COLORS 207
#define IDC_LBL_PALETTE 208
#define IDC_LBL_HSCREEN 209
#define IDC_LBL_VSCREEN 210
#define IDC_LBL_WIDTH 211
#define IDC_LBL_HEIGHT 212

// The page header's value fields.
#define IDC_VERSION 221
#define IDC_ENCODED 222
#define IDC_BITS 223
#define IDC_WIDTH 224
#define IDC_HEIGHT 225
#define IDC_HRES 226
#define IDC_VRES 227
#define IDC_PLANES 228
#define IDC_COLORS 229
#define IDC_PALETTE 230
#define IDC_HSCREEN 231
#define IDC_VSCREEN 232

// Strings.
#define IDS_YES 999
#define IDS_RLE 1000
#define IDS_MONO 1001
#define IDS_16COLORS 1002
#define IDS_256COLORS 1003
#define IDS_32KCOLORS 1004
#define IDS_16MCOLORS 1005
