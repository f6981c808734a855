// The message devices /dev/rpn<slot * 8 + port> of the RFP line card: records of a length octet that counts
// itself, then a code and its data, both ways. A record to the RFP has a length of at most 31.
#pragma once

#define RFP_RECORD_MAX 31

/* clang-format off */
enum rfp_record_code {
	CCF_ME_CDV_ind                 = 0x0a, /* answered in the driver */
	CCF_ME_CDV_res                 = 0x0b,
	CCF_ME_PRELOAD_req             = 0x0d, /* u16 W little-endian, u32 V big-endian, u8 B */
	CCF_ME_MFNO_ind                = 0x0f,
	CCF_ME_DUMMY_ind_code          = 0x11,
	CCF_ME_DBG_TXT_ind             = 0x21,
	BIF_LINK_UP_ind                = 0x40, /* u16 CDV little-endian */
	BIF_LINK_DOWN_ind              = 0x41,
	BIF_SYNC_ERROR_ind_code        = 0x42, /* u8 count class */
	RPN_POWER_UP_req               = 0x45,
	RPN_POWER_DOWN_req             = 0x46,
	BIF_LED_CTRL_req               = 0x48, /* u8 LED value 0..9 */
	BIF_ACDV_ind_code              = 0x49, /* u8 slot, 8 CDV octets */
	BIF_RESET_SYNC_ERR_ind_code    = 0x4a,
	BIF_RESET_FARME_ERR_ind_code   = 0x4b,
	BIF_RESET_RETRANS_ERR_ind_code = 0x4c,
	RPN_IMAGE_UPDATE_req_code      = 0x50, /* u16 prescale little-endian, u8 stop bits */
	RPN_IMAGE_UPDATE_cfm_code      = 0x51, /* u8 status, 0 */
	RPN_FPGA_UART_CONFIG_req_code  = 0x52, /* u16 prescale little-endian */
	BIF_JAILED_ind                 = 0x53, /* u8 1 */
};
/* clang-format on */
