// Resource identifiers of the applet; shared by the resource script and the code.
#pragma once

#define IDS_APPLET_NAME 1
#define IDS_APPLET_INFO 2

#define IDI_APPLET 1000

#define IDD_GENERAL 1005
#define IDC_PASSWORD 1002
#define IDC_IPADDR 1003
#define IDC_NOTIFYEMAIL 1006
#define IDC_USERNAME 1010
#define IDC_NOTIFYMODE 1022

#define IDD_ADVANCED 1006
#define IDC_MAXDIALS 1000
#define IDC_MAXTRIES 1004
#define IDC_BILLCODE 1005
#define IDC_DEBUG 1011
#define IDC_PRIORITY 1012
#define IDC_PORT 1013
#define IDC_MODEM 1014
#define IDC_BANNER_SERVER 1016
#define IDC_BANNER_COMPUTER 1017
#define IDC_RESET 1030
