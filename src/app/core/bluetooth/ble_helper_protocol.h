#pragma once

#include <cstddef>

// The line protocol between the station and its Bluetooth LE helper program (ble_helper_protocol.md
// beside this file): one JSON object per line on the helper's stdin and stdout, UTF-8.
//   request  {"id": 7, "op": "connect", "address": "..."}
//   answer   {"id": 7, "ok": true, "result": {...}}
//            {"id": 7, "ok": false, "code": "connect_failed", "message": "..."}
//   event    {"event": "scanResult" | "notification" | "disconnected", ...}
namespace qv::blehelper {

// Requests.
inline constexpr char opInit[] = "init";
inline constexpr char opRadioState[] = "radioState";
inline constexpr char opRadioOn[] = "radioOn";
inline constexpr char opStartScan[] = "startScan";
inline constexpr char opStopScan[] = "stopScan";
inline constexpr char opConnect[] = "connect";
inline constexpr char opDisconnect[] = "disconnect";
inline constexpr char opDiscover[] = "discover";
inline constexpr char opMaxMtu[] = "maxMtu";
inline constexpr char opWrite[] = "write";
inline constexpr char opSubscribe[] = "subscribe";
inline constexpr char opUnsubscribe[] = "unsubscribe";

// Events.
inline constexpr char eventScanResult[] = "scanResult";
inline constexpr char eventNotification[] = "notification";
inline constexpr char eventDisconnected[] = "disconnected";

// Failure codes.
inline constexpr char codePermission[] = "permission";
inline constexpr char codeUnauthorized[] = "unauthorized";
inline constexpr char codePoweredOff[] = "powered_off";
inline constexpr char codeNotReady[] = "not_ready";
inline constexpr char codeUnsupported[] = "unsupported";
inline constexpr char codeBusy[] = "busy";
inline constexpr char codeAlreadyInitialized[] = "already_initialized"; // message "already initialized"
inline constexpr char codeNotConnected[] = "not_connected";
inline constexpr char codeConnectFailed[] = "connect_failed";
inline constexpr char codeWriteFailed[] = "write_failed";    // message names the GATT status number
inline constexpr char codeWriteTooLong[] = "write_too_long"; // the value does not fit the link
inline constexpr char codeNotFound[] = "not_found";
inline constexpr char codeBadRequest[] = "bad_request";
// Codes of the station's own client, never sent by a helper.
inline constexpr char codeHelperExited[] = "helper_exited";
inline constexpr char codeProtocol[] = "protocol_error";

inline constexpr char radioOn[] = "on";

// A line longer than this is refused by both sides; a notification is far shorter.
inline constexpr std::size_t maxLineLength = 1 << 20;

} // namespace qv::blehelper
