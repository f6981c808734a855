// Every web command against the whole system as scripts/run starts it, through the web server with the login:
// each answers a JSON object with the members of its command, in their order.
#include <gmock/gmock.h>

#include <algorithm>
#include <map>
#include <optional>
#include <regex>
#include <set>

#include "host/launcher/run/services.h"
#include "lib/qsf/text.h"
#include "tests/support/sandbox.h"
#include "tests/system/whole_system.h"

namespace test {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;

constexpr char kState[] = "/tmp/state";

// One JSON value; jq takes an empty text too, which no command answers.
bool IsJson(const std::string& text) {
  if (text.find_first_not_of(" \r\n\t") == std::string::npos) return false;
  Program jq{{"jq", "-e", "."}};
  jq.Type(text);
  jq.CloseInput();
  return jq.Wait() == 0;
}

// The shape of an answer: the names of its members in order, an array's objects in brackets (each distinct
// shape once, apart by '|'), a nested object in braces, and the type of a value that is not a string.
std::string Shape(const std::string& answer) {
  static const char kShape[] =
      "import json, sys\n"
      "class Members(list): pass\n"
      "def shape(value):\n"
      "    if isinstance(value, str): return ''\n"
      "    if isinstance(value, Members): return '{' + members(value) + '}'\n"
      "    if isinstance(value, list):\n"
      "        return '[' + '|'.join(sorted({members(e) if isinstance(e, Members) else type(e).__name__\n"
      "                                      for e in value})) + ']'\n"
      "    return ':' + type(value).__name__\n"
      "def members(pairs): return ','.join(name + shape(value) for name, value in pairs)\n"
      "top = json.loads(sys.stdin.read(), object_pairs_hook=Members)\n"
      "print(members(top) if isinstance(top, Members) else ':' + type(top).__name__)\n";
  Program python{{"python3", "-c", kShape}};
  python.Type(answer);
  python.CloseInput();
  return python.Wait() == 0 ? std::string{Trim(python.Output())} : "(no JSON)";
}

// The shape of each command's answer in the sweep, by the command's text there or by its name. An answer
// that is only "error" is a command that answers nothing else, or one that the sweep sees refused; a list
// whose objects begin with '?' may be empty at that point of the sweep, as the system has nothing to list.
std::map<std::string, std::string> MakeShapes() {
  const std::string user =
      "error,id,bound_device,local_no,name,standby_text,presentation_text,ac,line_type,card_no,shelf_no,"
      "part_number,swpcs,hwpcs,pair,auth_user,auth_password,service_status,pbx_connection,sip_status,"
      "sip_user,cfu,domain,HS,HS_grp,tx_gain,rx_gain,mh,UUID,HS_dn,pro_name,model_no,special_be,l_activity";
  const std::string action = "error,action,status,count,okcount,invalidcount";
  const std::string card =
      "error,max_freq,min_freq,no_period,clip_type,fsk_timeout,fsk_seizure,fsk_mark,dtmf_pulse,dtmf_pause,"
      "dtmf_offset,recall_loop,ring_timeout,dial_tone_detect,freq_band,busy_tone_periods,fsk_gain,"
      "dtmf_gain,ecan_on,nlp_on,nlp_mode,cpt_busy_low,cpt_busy_high,cpt_busy_pulse,cpt_busy_pause,"
      "cpt_dial_low,cpt_dial_high,cpt_dial_pulse,cpt_dial_pause,cpt_detect_tolerance,tx_gain,rx_gain";
  const std::string sip_fac =
      "error,featureenabled,featurecfuenable,featurecfmenable,featurecfudisable,featurepickuplocal,"
      "featurepickupgroupother,featureconferencemeetme";
  const std::string tap =
      "error,shelf,eol_level,response_code,send_msf_setting,ignore_checksum_error,no_login,sms_action,"
      "sms_response_enabler,sms_led_ctrl,sms_icon_no,sms_prio_color,setupspec1,sms_alert_tone,"
      "sms_alert_pattern,sms_alert_volume,sms_alert_timeout,sms_display_timeout,extract_callback,"
      "remove_callback,cbn_pos,cbn_pos_letter,cbn_prefix_add,cbn_fill,cbn_replace,nurse_care_line_release,"
      "add_hash_to_cbn,max_simultanious_msf,sst_string";
  const std::string rs232 =
      "error,shelf,data_bits,stop_bits,parity,flow_control,modem_init,mes_protocol,baud_rate";
  const std::string handset = "error,rdt,cdt,ppid,local_no,name,nic,noc,nhco,nhca,naric,naroc,cmve,cwe,ctae";
  const std::string handovers = "[?completed,cancelled,rfp]";
  const std::string rfp =
      "error,rdt,cdt,rfp_no,link_up,nacr,tncr,ntbr,rse,rr,nhco,nhca,ndc,nbp0,nbp4,nbp9,"
      "nbp16,nbp46,nbp121,nbp300,hocoto,hocato,hocofrom,hocafrom,hosfrom" +
      handovers + ",hosto" + handovers;
  const std::string ntp = "error,enabled,time_zone,ntp_server,posix_string";
  // Each of the SIP keys, its dots made underscores.
  const std::string sip =
      "error,sip_localport,sip_defaultdomain,sip_maxforwards,sip_onholdtone,sip_pound_dials_overlap,"
      "sip_registration_expire,sip_send_to_current_registrar,sip_separate_endpoint_ports,"
      "sip_showstatustext,sip_tos,sip_callwaiting,sip_auth_username,sip_auth_password,sip_dtmf_duration,"
      "sip_dtmf_info,sip_dtmf_rtp,sip_dtmf_rtp_payload_type,sip_media_codecs,sip_media_port,"
      "sip_media_ptime,sip_media_tos,sip_mwi_enable,sip_mwi_expire,sip_mwi_subscribe,sip_proxy_domain,"
      "sip_proxy_domain2,sip_proxy_domain3,sip_proxy_domain4,sip_proxy_priority,sip_proxy_priority2,"
      "sip_proxy_priority3,sip_proxy_priority4,sip_proxy_weight,sip_proxy_weight2,sip_proxy_weight3,"
      "sip_proxy_weight4,sip_transport,sip_dnsmethod,sip_client_transaction_timeout,sip_gruu,"
      "sip_use_sips_uri,sip_tls_allow_insecure,sip_auth_realm,sip_media_sdp_answer_with_preferred,"
      "sip_media_sdp_answer_single,sip_media_sdp_ignore_version,sip_media_srtp_enable,"
      "sip_media_srtp_required,sip_media_srtp_lifetime,sip_media_srtp_mki,sip_vlan_cos,sip_media_vlan_cos,"
      "sip_tcp_contact_ephemeral_port,sip_media_ice_enable,sip_media_turn_enable,sip_media_turn_server,"
      "sip_media_turn_username,sip_media_turn_password,sip_dect_detach_action,sip_music_on_hold,"
      "sip_music_on_hold_file,sip_nat_keepalive,sip_nat_keepalive_interval,sip_registration_max_pending,"
      "sip_blacklist_timeout,sip_allow_auto_offhook,sip_hold_before_refer";
  return {
      // Users and handsets.
      {"adduser", "error"},
      {"getuser", user},
      {"getnusers", "error,users[" + user + "]"},
      {"getnusersmore", "error,users[" + user + "]"},
      {"changeuser", "error"},
      {"getunusedabpos", "error,Error,shelf,card,line"},
      // The fields of a device are those that the answer's masks name: the EMD service names what the
      // database holds.
      {"devicelistreq",
       "error,tdevices,tsubs,base,devices[id,subscriped,lact,ipei,user,part_number,swpcs,hwpcs,pro_name,"
       "model_no],walkcnt"},
      {"devicereadreq",
       "error,device[id,ipei,access,user,part_number,swpcs,hwpcs,proid,pro_name,model_no],user[id,"
       "standbytxt,username,domain,auth_user,auth_passwd,displayname,disabled,cfu,uui,access,sharing,"
       "sharing_group,localno,name,presentxt,linetype,lid]"},
      {"devicewritereq", "error"},  // the handset is in the database already
      {"deviceactionreq", action},
      {"deviceactionsimpelreq", action},
      {"useractionreq", action},
      {"deluser", "error"},
      {"firmwaredefaultinforeq", "error,swpcs,build"},
      {"firmwaredefaultimportreq", "error"},
      {"firmwaredefaultdeletereq", "error"},
      {"fuotaUploadedFiles", "error,NoOfFiles,files[?error,partno,description,pcs]"},
      {"fuotaupdatereq", "error,HandsetType,Error"},
      {"checkhandsetupdate", "error"},  // no handset takes an update: there is no firmware file yet
      {"uploadhandsetfile", "error"},
      {"uploadcsvfile", "error"},
      {"ImportExportUser", "error,Error,ErrorTxt"},
      {"userrestore", "error"},
      // Certificates, uploads and firmware.
      {"getsystemlogs", "error"},
      {"importcertificate", "error"},
      {"importHostchainCertificate", "error"},
      {"importHostKeychainCertificate", "error"},
      {"importHostCertificate", "error"},
      {"getcertificates", "error,more,cert[name,organization,fingerprint]"},
      {"getcertificatesmore", "error,more,cert[name,organization,fingerprint]"},
      {"getCertificateChain", "error,more,cert[Subject,Validity,Fingerprint,Issuer]"},
      {"getCertificateChainmore", "error,more,cert[Subject,Validity,Fingerprint,Issuer]"},
      {"defaultcertificate", "error"},
      {"clearcertificate", "error"},
      {"removeHostCertificate", "error"},
      {"uploadFileStatusReq", "error,HandsetType,Error,StatusText"},
      {"mohnewfile", "error"},
      {"mohuploadfile", "error"},
      {"uploadconfigfile", "error"},
      {"restoreconfigfile", "error"},
      {"startloadflash", "error"},
      {"loadflashchunk", "error"},
      {"statusflash", "error,status[?shelf,status,persent,desc]"},
      {"engburnflash", "error"},
      {"engstatusflash", "error,status[?status,persent,desc]"},
      {"engremoteaccess", "error"},
      // Maintenance and system.
      {"waittrace", "error,message"},
      {"tgetsystemlogs", "error,status"},
      {"pcapsetup", "error"},
      {"pcapzipfiles", "error"},
      {"getinventory", "error"},
      {"changeboapass", "error"},
      {"isserverready", "error,ready"},
      {"iamalive", "error"},
      {"getdatetime", "error,datetime"},
      {"setdatetime", "error"},
      {"getsystemsize", "error,shelf_count,max_user_id,max_device_id"},
      {"getsysinfo",
       "error,shelves[error,id,system_ari,native_ari,flash_part_number,flash_edition,build_time]"},
      {"gethwinfo",
       "error,shelves[error,id,hwpcs_backplane,hwpcs_cpu,type_card1,hwpcs_card1,type_card2,hwpcs_card2,"
       "type_card3,hwpcs_card3,type_card4,hwpcs_card4,type_card5,hwpcs_card5,type_card6,hwpcs_card6,"
       "type_card7,hwpcs_card7,type_card8,hwpcs_card8,shelf_type,cpu_type]"},
      {"getenvinfo",
       "error,shelves[error,id,temperature,powersupply1,powersupply2,powersupply3,powersupply4]"},
      {"getipstatus", "error,status"},
      {"getipconfig",
       "error,ip,gw,sm,use_dhcp,use_auto_dns,dns_domain,dns_primary,dns_secondary,http_port,telnet_port,"
       "ipv4_enable,ipv6_enable,ipv6_mode,ipv6_address,ipv6_prefix,ipv6_gateway,ipv4_vlan,dns_hostname"},
      {"setipconfig", "error"},  // the HTTP port is out of range
      {"getntpconfig", ntp},
      {"setntpconfig", ntp},
      {"getNetworkDiagnose", "error,status"},
      {"waitnetworkdiagnose", "error,message"},
      {"systemdefaultstatus", "error,more,logs[?status]"},
      {"getlanguage", "error,LanguageSetting"},
      {"setlanguage", "error,LanguageSetting"},
      // Telephony.
      {"getabcard", "error,cards[" + card + "]"},
      {"setabcard", card},
      {"resetanaloguesettings", "error"},
      {"getoutgprefix", "error,prefix"},
      {"setoutgprefix", "error"},
      {"getrfpsystemconfig", "error,ho_info"},
      {"setrfpsystemconfig", "error"},
      {"getsubscrstat", "error,allow_status"},
      {"setsubscrstat", "error,allow_status"},
      {"getppmsgstat", "error,pp_messaging_status"},
      {"setppmsgstat", "error"},
      {"getcallblockstat", "error,block_status"},
      {"setcallblockstat", "error,block_status"},
      {"getringingmode", "error,ringing_mode,ring_time"},
      {"setringingmode", "error"},
      {"getsecurity", "error,voice_encryption_level,security_level"},
      {"setsecurity", "error"},
      {"getcallconfig", "error,clip,switching"},
      {"setcallconfig", "error"},
      {"getsipfac", sip_fac},
      {"setsipfac", sip_fac},
      {"changesiopass", "error"},  // the current password is wrong
      {"getsipconfig", sip},
      {"setsipconfig", "error"},
      // Interfaces.
      {"getphonebook", "error,errors,more,dataTypes,data"},
      {"savephonebook", "error,errors,more,dataTypes,data"},
      {"readtapsettings", tap},
      {"savetapsettings", tap},
      {"getrs232data", rs232},
      {"setrs232data", rs232},
      {"getHS",
       "error,max_simul_users,timeout_simul_users,timeout_assignment,hs_react_multicharger,text1,text2,"
       "text3,text4,text5,text6,text7,text8"},
      {"setHS", "error"},
      {"getLyncConfig", "error,Error,LyncEnabled,LyncTrusted"},
      {"setLyncConfig", "error,Error,LyncEnabled,LyncTrusted"},
      {"getsac", "error,sac"},
      {"setsac", "error,sac"},
      {"getxmlrpcpass", "error,username,pass"},
      {"setxmlrpcpass", "error,username,pass"},
      {"getxmlrpc", "error,xml_rpc"},
      {"setxmlrpc", "error,xml_rpc"},
      {"getupnpsettings", "error,upnp_enable,upnp_broadcast"},
      {"writeupnpreq", "error"},
      {"upnpdiscover", "error,more,devs[?serial,urlbase,desc]"},
      {"upnpdiscovermore", "error,more,devs[?serial,urlbase,desc]"},
      {"writeprovisioning", "error,provis_error"},
      {"readprovisioning", "error,provis_error,methode,interval,time,Notify,Import,url,firmware"},
      {"getcompanyinfo",
       "error,name,address,zip,city,state,country,contact,direct_phone,direct_email,phone,fax"},
      {"setcompanyinfo", "error"},
      {"getemailinfo", "error,smt,smtp_port,smtp_address,smtp_user,reply_address,recipient,cc1,cc2,cc3"},
      {"setemailinfo", "error"},
      {"setsmtppassword", "error"},
      {"sendemailreport", "error"},
      {"checkemail", "error,status,finished"},
      // Keys.
      {"qsfConfigGetReq", "error,founded,value"},
      {"qsfConfigSetReq", "error,status"},
      {"geteng", "error,logdispatch{found,data}"},
      {"seteng", "error"},
      // Statistics.
      {"getsysstat",
       "error,rdt,cdt,ivcn,msivc,tivc,arivc,ovcn,msovc,tovc,arovc,isscn,msissc,tissc,osscn,msossc,tossc,"
       "lbcn,mslbc,tlbc,srn,mssr,tsr,strn,msstrn,tstr,olr,mslr,tnlr,coch,cach,tisschab,tisscnrfh,ivchnf,"
       "ivchfbna"},
      {"getppstat", handset},
      {"getnppstat", "error,ppstat[" + handset + "]"},
      {"getnppstatmore", "error,ppstat[" + handset + "]"},
      {"getnfromppstatmore",
       "error,ppstat[error,ppid,dn,name,bho,bho_c,cho,cho_c,ccs_a,ccs_s,sss,sss_f,sss_r,ssf_nd,mac_r,"
       "sys_b,oo_c,oo_cs,sig_l,sig_ls,Arcc,zrcc,ft_se,pt_se,err_f,tot_fd16,muted_t,muted_s]"},
      {"getrfpstat", rfp},
      {"getnrfpstat", "error,rfps[" + rfp + "]"},
      {"getabstat", "error,abs[?error,time,ppid,local_no,name,rfp_no,release_reason,dect_state]"},
      {"getacstat", "error,acs[?error,time,duration,direction,interf,local_no,name]"},
      {"getmrstat", "error,mrs[error,shelf,slot,ac,mac,tc,load,loadmax,rtplost,uptime]"},
      {"resetstat", "error"},
      // Wired base stations.
      {"getrfps:0", "error,persent,desc"},
      {"getrfps:1",
       "error,persent,rfps[error,rfp_number,pcs_string,part_number,cable_delay,freq_band,timeslot,penable,"
       "max_con_avail,max_con_possible,ext_ant_con,Description,AntennaMode]"},
      {"setrfpfreqband", "error"},
      {"setrfptimeslot", "error"},
      {"resetrfp", "error"},
      {"rfpportenable", "error"},
      {"WriteRfpInfo", "error"},
      {"getrfppcs", "error,builtin,loaded"},
      {"rfpupdatestatus", "error,activ,owner,type,source"},
      {"updaterfps", "error"},
      {"checkrfpupdate", "error"},  // no update runs: the one asked for has no image
      {"loadrfpfile", "error"},
      // IP base stations.
      {"lanrfpsget",
       "error,more,rfps[no,rpn,serial,state,uptime,sync_status,desc,hwpcs,swpcs,build,sync,lost,eantenna,"
       "lsyncdavg,lsyncddev]"},
      {"lanrfpsgetmore",
       "error,more,rfps[?no,rpn,serial,state,uptime,sync_status,desc,hwpcs,swpcs,build,sync,lost,eantenna,"
       "lsyncdavg,lsyncddev]"},
      {"lanrfpgetstat", "error,more,rfps[no,desc,rpn,state,busy,active,maxactive,overall]"},
      {"lanrfpgetstatmore", "error,more,rfps[?no,desc,rpn,state,busy,active,maxactive,overall]"},
      {"lanrfpgethandoverstat", "error,data[?ho2rfpno,desc,rpn,init,success,fail]"},
      {"lanrfpdataread",
       "error,ipaddr,desc,rpn,state,cap,synctype,autosync,psync,ssync,txpower,exantennamod,rssimap[?rpn,"
       "rssiadc,rssi2db,phase]"},
      {"lanrfpsave", "error,rfpno,status"},
      {"lanrfpdelete", "error,rfpno,status"},
      {"lanrfpreboot", "error,rfpno,status"},
      {"lanrfpgetcfg",
       "error,region,allownewrfp,enablesrtp,enablemulticast,multicastaddr,multicastttl,globaltxpower,"
       "defaultsynctype,ptptransport,ptptos"},
      {"lanrfpsetcfg", "error,status"},
      {"lanrfpcheckloops", "error,status"},
      {"lanrfpclearsyncstat", "error"},
      {"lanrfpxmlstatus", "error"},
      {"lanrfpstatusfirmware", "error,status,currentrfpno,rfpsupdated"},
      {"lanrfpupdatefirmware", "error,status"},
      {"lanrfpuploadfirmware", "error"},
      // Trace and console.
      {"settracelevel", "error"},
      {"gettracelevel", "error,trace_level"},
      {"settracefilter", "error"},
      {"cleartracefilters", "error"},
      {"sendcommand", "error,message"},
      {"capturescenariotrace", "error,capturestatus"},
      {"getmoretracestatusmessage", "error"},  // no trace runs
      // Messaging and calls: each request answers only whether it went out.
      {"msfsetupreq", "error"},
      {"msfdispreq", "error"},
      {"msfconres", "error"},
      {"msfrelreq", "error"},
      {"broadcastreq", "error"},
      {"asciistrsetupreq", "error"},
      {"menuselectsetupreq", "error"},
      {"tempstandbytxtreq", "error"},
      {"msfformat3setupreq", "error"},
      {"hardwarereq", "error"},
      {"clicktodialreq", "error"},
      {"ppreconfigreq", "error"},
      {"callreleasereq", "error"},
      {"senddigitsreq", "error"},
      {"callalertingandtonereq", "error"},
      {"calldisplayreq", "error"},
      // What the handsets and calls answered, as the CGI program lists it from the indications.
      {"checkmsf", "error,msfrequests[request,params[str]]"},
      {"checkcc", "error,msfrequests[?request,params[str]]"},
      {"getmsglog", "error,totallogs"},
      {"getmsglogmore", "error,last,logs[no,tstamp,type,msg]"},
      {"clearmsglog", "error"},
      // The end.
      {"burnflash", "error"},
      {"systemdefault", "error"},
      {"engreboot", "error"},
      {"restart", "error"},
  };
}

const std::map<std::string, std::string>& Shapes() {
  static const std::map<std::string, std::string> shapes = MakeShapes();
  return shapes;
}

// Whether the shape of an answer is the expected one; a list marked with '?' may be empty.
bool Fits(const std::string& shape, const std::string& expected) {
  size_t at = 0, in = 0;
  while (at < shape.size() && in < expected.size()) {
    if (expected.compare(in, 2, "[?") == 0) {
      if (shape.compare(at, 2, "[]") == 0) {
        for (int depth = 0; in < expected.size(); ++in) {
          if (expected[in] == '[') ++depth;
          if (expected[in] == ']' && --depth == 0) break;
        }
        at += 2;
        ++in;
        continue;
      }
      if (shape[at] != '[') return false;
      ++at;
      in += 2;  // past the mark
      continue;
    }
    if (shape[at] != expected[in]) return false;
    ++at;
    ++in;
  }
  return at == shape.size() && in == expected.size();
}

// The shape with each of its lists holding objects.
std::string Filled(const std::string& expected) {
  return std::regex_replace(expected, std::regex{"\\[\\?"}, "[");
}

std::string Repeat(const std::string& value, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += ":" + value;
  return text;
}

// The commands in an order that leaves the system running until the last two.
const std::vector<std::string>& Commands() {
  static const std::vector<std::string> commands = {
      // Users, handsets and their files.
      "adduser:00077~200123456:201:Ren:Desk:Rene:1234:S:allow:0:201:secret:-:201:-:0:-:0:0:0:-", "ABSENT",
      "getuser:1", "getnusers:1:3", "getnusersmore:1:10:4096:0",
      "changeuser:00077~200123456:4:201:Ren:Desk:Rene:1234:S:allow:0:0:-:0:0:ren:********:201:-:-:0:-",
      "getunusedabpos", "devicelistreq:0:1", "devicereadreq:1", "devicewritereq:0:00077~200123456:-:-",
      "deviceactionreq:2:1:4:0:0", "deviceactionsimpelreq:2:4", "useractionreq:1:4", "deluser:4",
      "firmwaredefaultinforeq:0", "firmwaredefaultimportreq:0", "firmwaredefaultdeletereq:0",
      "fuotaUploadedFiles:1", "fuotaupdatereq:1:0:0:abc:1:0:0:1", "checkhandsetupdate",
      "uploadhandsetfile:15", "UPLOADED", "uploadcsvfile", "ImportExportUser:2:0", "userbackupread",
      "userrestore",
      // Certificates and uploads, the active bundle first as a system log file.
      "getsystemlogs:1", "LOGS", "importcertificate", "importHostchainCertificate",
      "importHostKeychainCertificate", "importHostCertificate:1:pass", "getcertificates",
      "getcertificatesmore", "getCertificateChain:host", "getCertificateChainmore", "defaultcertificate",
      "clearcertificate", "removeHostCertificate", "uploadFileStatusReq:1",
      "mohnewfile:1:/var/www/boa/html/upload/moh.wav", "mohuploadfile:/var/www/boa/html/upload/moh.wav",
      "uploadconfigfile", "restoreconfigfile:1",
      // Firmware and engineering access.
      "startloadflash", "loadflashchunk:0", "statusflash", "engburnflash", "ENGBURN", "engstatusflash",
      "engremoteaccess:2:0:1:0", "engremoteaccess:1:1:1:3", "engremoteaccess:1:0:1:3",
      "engremoteaccess:2:1:1:3", "engremoteaccess:2:0:1:3",
      // Maintenance.
      "getsystemlogs", "waittrace", "tgetsystemlogs", "pcapsetup:2:-:0", "pcapzipfiles", "getinventory:1",
      "changeboapass:wrong:new password", "isserverready", "iamalive",
      // System.
      "getdatetime", "setdatetime:2026-12-29:10~3A00~3A00", "getsystemsize:0", "getsysinfo:1", "gethwinfo:1",
      "getenvinfo:1", "getipstatus:1:0", "getipconfig:1:0",
      "setipconfig:1:0:192.168.0.2:255.255.255.0:192.168.0.1:false:false:host:example.com:192.168.0.1:-:"
      "56001:"
      "10000:true:false:auto:-:64:-:-",
      "getntpconfig", "setntpconfig:0:0:-:-", "getNetworkDiagnose:4:eth0", "waitnetworkdiagnose",
      "systemdefaultstatus", "getlanguage", "setlanguage:en",
      // Telephony.
      "getabcard:1", "setabcard:1:1" + Repeat("1", 28) + ":0:0", "resetanaloguesettings", "getoutgprefix",
      "setoutgprefix:0", "getrfpsystemconfig", "setrfpsystemconfig:0", "getsubscrstat", "setsubscrstat:A",
      "getppmsgstat", "setppmsgstat:E", "getcallblockstat", "setcallblockstat:0", "getringingmode",
      "setringingmode:E:500", "getsecurity", "setsecurity:0:0", "getcallconfig", "setcallconfig:0:0",
      "getsipfac", "setsipfac:0:*21:*22:#21:*8:**:*3", "changesiopass:abc:abc:wrong",
      // SIP: the page sends back what it was shown.
      "getsipconfig", "SETSIP",
      // Interfaces.
      "getphonebook:1", "savephonebook:1:1:x:0", "readtapsettings:1:0:1", "TAPSAVE", "getrs232data:1:0:1",
      "setrs232data:1:8:1:N:0:0:0:9600", "getHS", "setHS:1:1:1:1:a:b:c:d:e:f:g:h", "getLyncConfig",
      "setLyncConfig:0:0", "getsac", "setsac:1234", "getxmlrpcpass", "setxmlrpcpass:user:pass", "getxmlrpc",
      "setxmlrpc:0", "getupnpsettings", "writeupnpreq:0:0", "upnpdiscover:1", "UPNP", "upnpdiscovermore",
      "writeprovisioning:dhcp:0:255:255:-:0:-:-", "readprovisioning", "getcompanyinfo",
      "setcompanyinfo:A:B:C:D:E:F:G:H:I:J:K", "getemailinfo", "setemailinfo:0:25:a:b:c:d:e:f:g",
      "setsmtppassword:pw", "sendemailreport", "checkemail",
      // Keys.
      "qsfConfigGetReq:network.telnet-port", "qsfConfigSetReq:web.sweep:1", "geteng", "seteng:0:-",
      // Statistics.
      "getsysstat", "getppstat:1", "getnppstat:1:2", "getnppstatmore:1:10:20", "getnfromppstatmore:1:10:20",
      "getrfpstat:1", "getnrfpstat:2:1", "getabstat", "getacstat", "getmrstat", "resetstat",
      // Wired base stations.
      "getrfps:0", "getrfps:1", "setrfpfreqband:1:0", "setrfptimeslot:1:0", "resetrfp:1", "rfpportenable:1:1",
      "WriteRfpInfo:1:Hall:0", "getrfppcs:4", "rfpupdatestatus", "updaterfps:4:0:0:1", "checkrfpupdate",
      "loadrfpfile:4",
      // IP base stations.
      "lanrfpsget", "lanrfpsgetmore", "lanrfpgetstat", "lanrfpgetstatmore", "lanrfpgethandoverstat:1",
      "lanrfpdataread:1", "lanrfpsave:1:Hall:1:0:0:0:0:0:0:0", "lanrfpdelete:1", "lanrfpreboot:1:0",
      "lanrfpgetcfg", "lanrfpsetcfg:0:1:0:0:-:32:0:0:0:0", "lanrfpcheckloops", "lanrfpclearsyncstat",
      "lanrfpxmlstatus", "lanrfpstatusfirmware", "lanrfpupdatefirmware:1:1:1", "lanrfpuploadfirmware",
      // Trace and console.
      "settracelevel:1", "gettracelevel", "settracefilter:1:0:-1", "cleartracefilters", "sendcommand:-",
      "capturescenariotrace:0", "getmoretracestatusmessage",
      // Messaging and calls.
      "msfsetupreq:0:0:0:0:0:0:0:0:101:Hello:-:0:0:0:0:0:0", "msfdispreq:0:101:Hi:-", "msfconres:101",
      "msfrelreq:101", "broadcastreq:0:101:0:0:Hi", "asciistrsetupreq:101:0:0:0:Hi",
      "menuselectsetupreq:101:2:Yes:No", "tempstandbytxtreq:101:Hi",
      "msfformat3setupreq:1:101:-:0:0:0:0:0:0:0:0:0:0:0:0:0:Hi:-", "hardwarereq:0:101:-:0:0:0:0:0",
      "clicktodialreq:101:2:0:0:0:0:300:-:-", "CALLS", "ppreconfigreq:101:0:0", "callreleasereq:101",
      "senddigitsreq:101:0:1", "callalertingandtonereq:101:0", "calldisplayreq:101:Hi:-", "checkmsf",
      "checkcc", "getmsglog:1:0:-", "getmsglogmore:1:0", "clearmsglog:1:0",
      // Burning, defaults and restarts end the sweep.
      "burnflash", "BURN", "systemdefault:0:0:0:0", "DEFAULTS", "engreboot", "restart:0"};
  return commands;
}

class WebCommandSweep : public WholeSystem {
 protected:
  // The shape that the command's answer must have; each entry of the table that is looked up is noted, so
  // that the sweep can tell an entry that no command of it reaches.
  std::optional<std::string> ExpectedShape(const std::string& command) {
    auto found = Shapes().find(command);
    if (found == Shapes().end()) found = Shapes().find(command.substr(0, command.find(':')));
    if (found == Shapes().end()) return std::nullopt;
    looked_up_.insert(found->first);
    return found->second;
  }

  // The values of an answer's members, in order, as the page would send them back.
  static std::string SentBack(const std::string& answer, bool skip_first) {
    std::string line;
    const std::regex member{"\"[A-Za-z0-9_]+\": ?\"([^\"]*)\""};
    bool first = true;
    for (auto m = std::sregex_iterator{answer.begin(), answer.end(), member}; m != std::sregex_iterator{};
         ++m) {
      if (first) {  // "error"
        first = false;
        continue;
      }
      if (skip_first) {
        skip_first = false;
        continue;
      }
      std::string value = (*m)[1];
      value = std::regex_replace(value, std::regex{"&#58;"}, "~3A");
      line += ":" + (value.empty() ? std::string{"-"} : value);
    }
    return line;
  }

  // The one file that getsystemlogs:1 asked for arrives whole.
  void OneLogFileArrives() {
    std::string result;
    ASSERT_TRUE(WaitUntil([&] {
      result = Served("checkgetsystemlogs");
      const bool done =
          result.find("Processing") == std::string::npos && result.find("Progress") == std::string::npos;
      if (!done) {
        EXPECT_EQ(Shape(result), "error,status") << result;
      }
      return done;
    })) << result;
    EXPECT_EQ(Shape(result), "error,fileName,status") << result;
    EXPECT_THAT(result, HasSubstr("\"fileName\": \"ca-bundle.crt\""));
    const std::string bundle = ReadFile(OnServer("/bp_data/config/ca-bundle.crt"));
    EXPECT_FALSE(bundle.empty());
    EXPECT_EQ(ReadFile(OnServer("/var/www/boa/html/download/ca-bundle.crt")), bundle);
  }

  // Polls the command as the page does until its answer lists something; every answer has its shape.
  void PolledUntilListed(const std::string& command) {
    std::string answer;
    ASSERT_TRUE(WaitUntil([&] {
      answer = Served(command);
      const std::string shape = Shape(answer);
      const std::string expected = *ExpectedShape(command);
      EXPECT_TRUE(Fits(shape, expected)) << command << ": " << answer;
      return shape == Filled(expected);
    })) << command
        << ": " << answer;
  }

  // The call that the sweep started rings the handset first; answered, it is among the active calls.
  void TheCallIsListedOnceAnswered() {
    ASSERT_TRUE(WaitUntil([&] { return system_.Printed("101: rings"); })) << system_.Output();
    system_.Type("answer 101\n");
    PolledUntilListed("getacstat");
  }

  // The user just added has a handset that the system has never seen: a call from the page, which starts at
  // the handset, fails, and is listed among the abnormal releases.
  void ACallToAnAbsentHandsetIsListed() {
    EXPECT_EQ(Served("clicktodialreq:201:2:0:0:0:0:300:-:-"), "{\"error\": \"none\"}");
    PolledUntilListed("getabstat");
  }

  // The statuses of the defaults that the sweep asked for, polled as the page does until they end.
  void DefaultsAreShownToTheirEnd() {
    const std::string expected = *ExpectedShape("systemdefaultstatus");
    std::string shown;
    ASSERT_TRUE(WaitUntil([&] {
      const std::string answer = Served("systemdefaultstatus");
      EXPECT_TRUE(Fits(Shape(answer), expected)) << answer;
      shown += answer;
      return Contains(answer, "\"more\":\"0\"");
    })) << shown;
    EXPECT_THAT(shown, HasSubstr("{\"status\": \"")) << "no status was shown";
  }

  // The answer's body as a page gets it: through the web server, with the login.
  std::string Served(const std::string& command) const {
    std::string query;
    for (const char c : command) query += c == ' ' ? std::string{"%20"} : std::string(1, c);
    return RunProgram({"curl", "-s", "-g", "-u", "admin:" + Login(),
                       "http://127.0.0.1:8080/cgi-bin/webui_cgi?" + query})
        .output;
  }

  static std::string CurlStatus(const std::string& password) {
    return RunProgram({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "-u", "admin:" + password,
                       "http://127.0.0.1:8080/cgi-bin/webui_cgi?iamalive"})
        .output;
  }

  std::set<std::string> looked_up_;  // the entries of the table of shapes that the sweep reached
};

TEST_F(WebCommandSweep, EveryCommandAnswersJson) {
  // A host certificate made by openssl, with ten certificates of a CA of its own in its bundle: the sweep
  // lists the eleven in two pages.
  ASSERT_EQ(RunProgram({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                        "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", "/tmp/host.key", "-out",
                        "/tmp/host.pem", "-days", "30", "-subj", "/CN=Sweep host/O=Sweep"})
                .status,
            0);
  ASSERT_EQ(
      RunShell("cd /tmp && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
               "-keyout root.key -out root.pem -days 30 -subj '/CN=Sweep root' && for i in $(seq 10); do "
               "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout chain.key "
               "-subj \"/CN=Sweep CA $i/O=Sweep\" | openssl x509 -req -CA root.pem -CAkey root.key -days 30 "
               "-set_serial $i || exit 1; done >chain.pem")
          .status,
      0);
  ASSERT_EQ(RunProgram({"openssl", "pkcs12", "-export", "-in", "/tmp/host.pem", "-inkey", "/tmp/host.key",
                        "-certfile", "/tmp/chain.pem", "-out", "/tmp/host.p12", "-passout", "pass:pass"})
                .status,
            0);
  ASSERT_NO_FATAL_FAILURE(Start(kState));
  // A media server on the LAN, on the machine of the IP base stations, for the UPnP search to find.
  const StartOptions lan{.machine = Newest("handsets")};
  ASSERT_EQ(RunProgram({"sh", "-c",
                        "mkdir -p /tmp/dlna/media /tmp/dlna/db && printf '%s\\n' media_dir=/tmp/dlna/media "
                        "db_dir=/tmp/dlna/db log_dir=/tmp/dlna network_interface=eth0 port=8200 "
                        "'friendly_name=Sweep media' >/tmp/dlna/minidlna.conf"},
                       lan)
                .status,
            0);
  Program media_server{{"minidlnad", "-d", "-f", "/tmp/dlna/minidlna.conf", "-P", "/tmp/dlna/pid"}, lan};
  ASSERT_TRUE(WaitForOutput(media_server, "HTTP listening on port 8200")) << media_server.Output();
  ASSERT_TRUE(WriteFile(OnServer("/tmp/boa/upload/certificatefile"), "not a certificate"));
  ASSERT_TRUE(WriteFile(OnServer("/tmp/boa/upload/hostcertificatefile"), ReadFile("/tmp/host.p12")));
  ASSERT_TRUE(WriteFile(OnServer("/tmp/flashfile"), "a system image"));
  ASSERT_TRUE(WriteFile(OnServer("/tmp/boa/upload/handsetfirmware"), "a handset image"));
  std::string sip, tap;
  std::set<std::string> names;
  for (const std::string& listed : Commands()) {
    std::string command = listed;
    // Every request of the commands so far reached a process that serves it.
    if (command == "burnflash") {
      EXPECT_EQ(DroppedRequests(), "");
    }
    if (command == "SETSIP") command = "setsipconfig" + SentBack(sip, false);
    if (command == "TAPSAVE") command = "savetapsettings" + SentBack(tap, false);
    if (command == "LOGS") {
      ASSERT_NO_FATAL_FAILURE(OneLogFileArrives());
      names.insert("checkgetsystemlogs");
      continue;
    }
    if (command == "CALLS") {
      ASSERT_NO_FATAL_FAILURE(TheCallIsListedOnceAnswered());
      continue;
    }
    if (command == "ABSENT") {
      ASSERT_NO_FATAL_FAILURE(ACallToAnAbsentHandsetIsListed());
      continue;
    }
    // The media server of the LAN, as the page polls the search.
    if (command == "UPNP") {
      ASSERT_NO_FATAL_FAILURE(PolledUntilListed("upnpdiscovermore"));
      continue;
    }
    // The handset firmware file just uploaded.
    if (command == "UPLOADED") {
      ASSERT_NO_FATAL_FAILURE(PolledUntilListed("fuotaUploadedFiles:1"));
      continue;
    }
    // The burn script's progress, run by the web server's machine itself and through the server.
    if (command == "ENGBURN" || command == "BURN") {
      ASSERT_NO_FATAL_FAILURE(PolledUntilListed(command == "BURN" ? "statusflash" : "engstatusflash"));
      continue;
    }
    if (command == "DEFAULTS") {
      ASSERT_NO_FATAL_FAILURE(DefaultsAreShownToTheirEnd());
      continue;
    }
    const std::string answer = Served(command);
    if (listed == "getsipconfig") sip = answer;
    if (listed == "readtapsettings:1:0:1") tap = answer;
    const std::string name = command.substr(0, command.find(':'));
    names.insert(name);
    const auto expected = ExpectedShape(command);
    if (name == "userbackupread") continue;  // a file
    // The reboot takes the web server down with it, often before the answer is out.
    if ((name == "engreboot" || name == "restart") && answer.empty()) continue;
    EXPECT_TRUE(IsJson(answer)) << command << ": " << answer;
    // Every answer is an object whose first member is "error", and carries the members of its shape.
    const std::string shape = Shape(answer);
    EXPECT_EQ(shape.substr(0, 5), "error") << command << ": " << answer;
    EXPECT_TRUE(expected.has_value()) << "no shape for " << command << ": " << shape << "\n  " << answer;
    if (expected) {
      EXPECT_TRUE(Fits(shape, *expected))
          << command << ": " << shape << "\n  not " << *expected << "\n  " << answer;
    }
    EXPECT_THAT(answer, testing::Not(HasSubstr("not supported yet"))) << command;
    // The media card, card 3, answers through the EMD service and the server.
    if (name == "engremoteaccess" && command.ends_with(":3")) {
      EXPECT_THAT(answer, HasSubstr("\"error\": \"none\"")) << command;
    }
    // Remote logging open, the card's log daemon hands its records to the server's machine; closed, it
    // refuses.
    if (command.starts_with("engremoteaccess:2:") && command.ends_with(":3")) {
      const bool open = command == "engremoteaccess:2:1:1:3";
      EXPECT_EQ(RunProgram({"logctl", "-q", "dump", launcher::kMediaCard.address}, {.machine = Newest("run")})
                    .status,
                open ? 0 : 1)
          << command;
    }
    if (name != "engreboot" && name != "restart") {
      EXPECT_THAT(answer, testing::Not(HasSubstr("no respons from server"))) << command;
    }
  }
  EXPECT_EQ(names.size(), 200u);  // the daemon's commands and the seven that the CGI program answers itself
  for (const auto& [command, shape] : Shapes())
    EXPECT_TRUE(looked_up_.contains(command)) << "unused: " << command;
  EXPECT_TRUE(system_.Printed("101: shows \"Hello\"")) << system_.Output();
}

// The server sends the start, the result and the end of a quick update in one burst, before the page has
// polled once: the page is shown them all the same, and the update ends with "done".
TEST_F(WebCommandSweep, AQuickUpdateOfAWiredBaseStationIsShownToItsEnd) {
  ASSERT_NO_FATAL_FAILURE(Start(kState));
  ASSERT_TRUE(WriteFile(OnServer("/lib/firmware/BSG5_1G8.bin"), std::string(4096, '\x5a')));
  ASSERT_TRUE(WriteFile(OnServer("/lib/firmware/BSG5_monitor.bin"), std::string(600, '\x5a')));
  ASSERT_EQ(Served("updaterfps:5:0:0:1"), "{\"error\": \"none\"}\n");
  std::string shown;
  ASSERT_TRUE(WaitUntil(
      [&] {
        const std::string answer = Served("checkrfpupdate");
        EXPECT_EQ(answer.rfind("{\"error\":\"none\", \"rfps\": [", 0), 0u) << answer;
        EXPECT_TRUE(Fits(Shape(answer), "error,rfps[?status,rfp_number,progress,desc]")) << answer;
        shown += answer;
        return Contains(answer, "\"Update is done\"");
      },
      std::chrono::seconds{60}))
      << shown;
  // The base station's own result, written, comes before the end.
  EXPECT_TRUE(std::regex_search(shown, std::regex{"\"status\": \"11\", \"rfp_number\": \"1\", .*"
                                                  "\"Update is done\""}))
      << shown;
  EXPECT_EQ(Served("checkrfpupdate"), "{\"error\": \"invalid_cgi_argument: checkrfpupdate\"}\n")
      << "the update has ended";
}

TEST_F(WebCommandSweep, ImportedCasListInPagesWithTheirFingerprintsAndAWrongPkcs12PasswordIsRefused) {
  // Sixteen CAs made by openssl, and their SHA-1 fingerprints as it gives them.
  std::string bundle;
  std::vector<std::string> fingerprints;
  for (int i = 1; i <= 16; ++i) {
    const std::string name = Format("/tmp/ca%d", i);
    ASSERT_EQ(RunProgram({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                          "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", name + ".key", "-out",
                          name + ".pem", "-days", "30", "-subj", Format("/CN=Test CA %d/O=Org %d", i, i)})
                  .status,
              0);
    bundle += ReadFile(name + ".pem");
    const std::string line =
        RunProgram({"openssl", "x509", "-in", name + ".pem", "-noout", "-fingerprint", "-sha1"}).output;
    std::string hex = line.substr(line.find('=') + 1, 59);
    std::transform(hex.begin(), hex.end(), hex.begin(), [](unsigned char c) { return std::tolower(c); });
    fingerprints.push_back(std::regex_replace(hex, std::regex{":"}, "&#58;"));
  }
  ASSERT_EQ(RunProgram({"openssl", "pkcs12", "-export", "-in", "/tmp/ca1.pem", "-inkey", "/tmp/ca1.key",
                        "-out", "/tmp/host.p12", "-passout", "pass:right"})
                .status,
            0);

  ASSERT_NO_FATAL_FAILURE(Start(kState));
  ASSERT_TRUE(WriteFile(OnServer("/tmp/boa/upload/certificatefile"), bundle));
  EXPECT_EQ(Web("importcertificate"), "{\"error\": \"none\"}");
  const std::string first = Web("getcertificates");
  const std::string second = Web("getcertificatesmore");
  EXPECT_TRUE(IsJson(first) && IsJson(second));
  EXPECT_TRUE(first.starts_with("{\"error\":\"none\", \"more\":\"1\""));
  EXPECT_TRUE(second.starts_with("{\"error\":\"none\", \"more\":\"0\""));
  const auto entries = [](const std::string& page) {
    const std::regex entry{"\"fingerprint\":"};
    return std::distance(std::sregex_iterator{page.begin(), page.end(), entry}, std::sregex_iterator{});
  };
  EXPECT_EQ(entries(first), 10);
  EXPECT_EQ(entries(second), 6);
  const std::string both = first + second;
  for (const std::string& fingerprint : fingerprints) EXPECT_TRUE(Contains(both, fingerprint)) << fingerprint;

  ASSERT_TRUE(WriteFile(OnServer("/tmp/boa/upload/hostcertificatefile"), ReadFile("/tmp/host.p12")));
  EXPECT_EQ(Web("importHostchainCertificate"), "{\"error\": \"none\"}");
  EXPECT_EQ(Web("importHostCertificate:1:wrong"), "{\"error\": \"could not establish contact to server\"}");
  EXPECT_EQ(DroppedRequests(), "");
}

TEST_F(WebCommandSweep, ANewRegistrationExpiryIsWhatKamailioIsAskedFor) {
  ASSERT_NO_FATAL_FAILURE(Start(kState));
  Program capture{{"tshark", "-i", "any", "-w", "/tmp/register.pcap"}, {.machine = Newest("run")}};
  ASSERT_TRUE(WaitForOutput(capture, "Capture started"));
  ASSERT_EQ(
      RunProgram({"config", "set", "sip.auth.password", "kept secret"}, {.machine = Newest("run")}).status,
      0);
  const std::string sip = Web("getsipconfig");
  ASSERT_THAT(sip, HasSubstr("\"sip_registration_expire\":\"3600\""));
  const std::string values = SentBack(sip, false);
  // The sixth value is the expiry; the empty password (the 13th) goes back as "-".
  size_t at = 0;
  for (int i = 0; i < 6; ++i) at = values.find(':', at) + 1;
  const std::string changed = values.substr(0, at) + "120" + values.substr(values.find(':', at));
  EXPECT_EQ(Web("setsipconfig" + changed), "{\"error\": \"none\"}\n");
  EXPECT_EQ(RunProgram({"config", "get", "sip.auth.password"}, {.machine = Newest("run")}).output,
            "kept secret\n");
  EXPECT_EQ(Web("adduser:00077~200123457:202:Ren:Desk:Rene:1234:S:allow:0:202:secret:-:202:-:0:-:0:0:0:-"),
            "{\"error\": \"none\"}");
  std::string expires;
  ASSERT_TRUE(WaitUntil([&] {
    expires = RunProgram(
                  {"sh", "-c",
                   "tshark -r /tmp/register.pcap -Y 'sip.Method == \"REGISTER\" && sip.from.user == \"202\"' "
                   "-T fields -e sip.Expires 2>/dev/null"},
                  {.machine = Newest("run")})
                  .output;
    return !expires.empty();
  })) << expires;
  EXPECT_THAT(expires, testing::StartsWith("120"));
  capture.Stop(SIGINT);
  EXPECT_EQ(DroppedRequests(), "");
}

TEST_F(WebCommandSweep, ANewWebPasswordOpensTheWebServerAndTheOldOneNoLonger) {
  ASSERT_NO_FATAL_FAILURE(Start(kState));
  const std::string old = Login();
  ASSERT_EQ(CurlStatus(old), "200");
  // One too long for its field is refused whole, and neither it nor its first 63 characters open.
  const std::string too_long(64, 'x');
  EXPECT_THAT(Web("changeboapass:" + old + ":" + too_long),
              testing::StartsWith("{\"error\": \"invalid_cgi_argument: "));
  EXPECT_EQ(CurlStatus(old), "200");
  EXPECT_EQ(CurlStatus(too_long.substr(0, 63)), "401");
  EXPECT_EQ(Web("changeboapass:" + old + ":!long pass 123"), "{\"error\": \"none\"}");
  EXPECT_EQ(CurlStatus("!long pass 123"), "200");
  EXPECT_EQ(CurlStatus(old), "401");
  EXPECT_EQ(CurlStatus("!long pass 124"), "401");
  EXPECT_EQ(DroppedRequests(), "");
}

TEST_F(WebCommandSweep, TheSystemLogsOfACompanyNamedLikeAnOptionArriveAsOneArchiveThatTarUnpacks) {
  ASSERT_NO_FATAL_FAILURE(Start(kState));
  // The report generator names every file after the company, so each name in the archive begins with "-x".
  ASSERT_EQ(Web("setcompanyinfo:-x:Street 1:Town:1234:Land:Person:1:2:a@b.c:3:4"), "{\"error\": \"none\"}");
  ASSERT_THAT(Web("getcompanyinfo"), HasSubstr("\"-x\""));
  ASSERT_THAT(Web("getsystemlogs"), HasSubstr("\"error\": \"none\""));
  std::string result;
  EXPECT_TRUE(WaitUntil(
      [&] {
        result = Web("checkgetsystemlogs");
        return result.find("Done") != std::string::npos || result.find("rror\":\"none") == std::string::npos;
      },
      150s))
      << result;
  ASSERT_THAT(result, HasSubstr("\"fileName\": \"servicereportfiles_1.tar.gz\""));
  const std::string archive = OnServer("/var/www/boa/html/download/servicereportfiles_1.tar.gz");
  const Outcome listing = RunProgram({"tar", "-tzf", archive});
  ASSERT_EQ(listing.status, 0) << listing.output;
  EXPECT_THAT(listing.output, HasSubstr("-x_"));
  EXPECT_THAT(listing.output, HasSubstr("configuration.txt"));
  EXPECT_THAT(listing.output, HasSubstr("statistics.txt"));
  ASSERT_EQ(RunProgram({"mkdir", "-p", "/tmp/unpacked"}).status, 0);
  const Outcome unpack = RunProgram({"tar", "-xzf", archive, "-C", "/tmp/unpacked"});
  EXPECT_EQ(unpack.status, 0) << unpack.output;
  EXPECT_EQ(DroppedRequests(), "");
}

TEST_F(WebCommandSweep, AClickToDialCallRingsTheHandsetFirstAndThenInvitesTheSipPhone) {
  ASSERT_NO_FATAL_FAILURE(Start(kState));
  Program capture{{"tshark", "-i", "any", "-w", "/tmp/click.pcap"}, {.machine = Newest("run")}};
  ASSERT_TRUE(WaitForOutput(capture, "Capture started"));
  const auto invites = [] {
    return RunProgram({"sh", "-c",
                       "tshark -r /tmp/click.pcap -Y 'sip.Method == \"INVITE\" && sip.to.user == \"300\"' "
                       "2>/dev/null"},
                      {.machine = Newest("run")})
        .output;
  };
  const size_t from = system_.Output().size();
  // Line first (type 2), which a SIP user's call turns into handset first: 300 is called once 101 answers.
  EXPECT_EQ(Web("clicktodialreq:101:2:0:0:0:0:300:-:-"), "{\"error\": \"none\"}");
  ASSERT_TRUE(WaitUntil([&] { return system_.Output().find("101: rings", from) != std::string::npos; }))
      << system_.Output().substr(from);
  EXPECT_EQ(invites(), "");
  system_.Type("answer 101\n");
  EXPECT_TRUE(WaitUntil([&] { return !invites().empty(); })) << system_.Output().substr(from);
  EXPECT_TRUE(WaitUntil([&] { return system_.Output().find("101: connected", from) != std::string::npos; }));
  EXPECT_EQ(Web("callreleasereq:101"), "{\"error\": \"none\"}");
  capture.Stop(SIGINT);
  EXPECT_EQ(DroppedRequests(), "");
}

}  // namespace
}  // namespace test
