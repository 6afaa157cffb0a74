// GetTunnelErrMsg: the client's text for an engine error code.
#include "tunnel/brook_nest_tunnel.h"

std::wstring GetTunnelErrMsg(int code) { return zelt::tunnel_lib::ErrorText(code, false); }
