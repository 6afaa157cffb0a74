/* Public C interface of the tunnel engine (libzelt_engine.so). One engine per process: the
 * library keeps a single instance that pgTunnelStart starts and pgTunnelStop stops. Every
 * function may be called from any thread; the log and event functions run on an engine thread
 * and may block without stalling the network. Texts are narrow and NUL-terminated; every
 * function returns 0 or a negative PG_TUNNEL_ERR_* code. */
#ifndef ZELT_ENGINE_PG_TUNNEL_H_
#define ZELT_ENGINE_PG_TUNNEL_H_

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define PG_TUNNEL_API __attribute__((visibility("default")))
#else
#define PG_TUNNEL_API
#endif

/* Error codes. */
#define PG_TUNNEL_OK 0
#define PG_TUNNEL_ERR_SYSTEM -1
#define PG_TUNNEL_ERR_PARAM -2
#define PG_TUNNEL_ERR_CLASS -3
#define PG_TUNNEL_ERR_METHOD -4
#define PG_TUNNEL_ERR_OBJECT -5
#define PG_TUNNEL_ERR_STATUS -6
#define PG_TUNNEL_ERR_CONFIG -7
#define PG_TUNNEL_ERR_NO_USER -8
#define PG_TUNNEL_ERR_PASSWORD -9
#define PG_TUNNEL_ERR_NOT_LOGGED_IN -10
#define PG_TUNNEL_ERR_NETWORK -11
#define PG_TUNNEL_ERR_TIMEOUT -12
#define PG_TUNNEL_ERR_REFUSED -13
#define PG_TUNNEL_ERR_BUSY -14
#define PG_TUNNEL_ERR_OPENED -15
#define PG_TUNNEL_ERR_CLOSED -16
#define PG_TUNNEL_ERR_EXIST -17
#define PG_TUNNEL_ERR_NO_EXIST -18
#define PG_TUNNEL_ERR_LIMIT -19
#define PG_TUNNEL_ERR_TYPE -20
#define PG_TUNNEL_ERR_CHECK -21
#define PG_TUNNEL_ERR_SERVER -22
#define PG_TUNNEL_ERR_DOMAIN -23
#define PG_TUNNEL_ERR_NO_DATA -24
#define PG_TUNNEL_ERR_UNKNOWN -255

/* Events given to the event function. */
#define PG_TUNNEL_EVENT_LOGIN_STATUS 2 /* text: {"errcode": N}, N one of PG_TUNNEL_LOGIN_* */
#define PG_TUNNEL_EVENT_KICKED                             \
  4 /* another node logged in with this node's ID; event 2 \
       with PG_TUNNEL_LOGIN_KICKED follows */

/* The access token changed. A new one: {"token":"...","expires":UNIX_S,"role":"user"} (the
 * token is what pgTunnelTokenGet then gives). None any more: {"errcode":N} with N the reason:
 * PG_TUNNEL_ERR_NO_USER, the service refused to renew it (the account is gone);
 * PG_TUNNEL_ERR_NOT_LOGGED_IN, logged out or replaced; PG_TUNNEL_ERR_TIMEOUT, it expired while
 * no renewal came. */
#define PG_TUNNEL_EVENT_ACCESS_TOKEN 30

/* Login codes carried by event 2. */
#define PG_TUNNEL_LOGIN_OK 0
#define PG_TUNNEL_LOGIN_LOGGED_OUT 11 /* after PG_TUNNEL_CTRL_LOGOUT */
#define PG_TUNNEL_LOGIN_TIMEOUT 17
#define PG_TUNNEL_LOGIN_NETWORK 18
#define PG_TUNNEL_LOGIN_NO_USER 19
#define PG_TUNNEL_LOGIN_PASSWORD 20
#define PG_TUNNEL_LOGIN_DENIED 21
#define PG_TUNNEL_LOGIN_BUSY 22
#define PG_TUNNEL_LOGIN_OTHER 23
#define PG_TUNNEL_LOGIN_KICKED 32

/* Connection types of the peer-information record. */
#define PG_TUNNEL_TYPE_NONE_YET 0 /* no answer yet: ask again */
#define PG_TUNNEL_TYPE_PUBLIC_IPV4 4
#define PG_TUNNEL_TYPE_PRIVATE_DIRECT 12
#define PG_TUNNEL_TYPE_TCPV4_RELAY 16
#define PG_TUNNEL_TYPE_NO_ROUTE 0xFFFF /* offline, unknown or not reachable from here */

/* Status numbers of pgTunnelStatusGet. */
#define PG_TUNNEL_STATUS_STOPPED 0
#define PG_TUNNEL_STATUS_CONNECTING 1
#define PG_TUNNEL_STATUS_LOGGED_IN 2
#define PG_TUNNEL_STATUS_LOGIN_FAILED 3 /* refused by the service; no retry until control 1 */
#define PG_TUNNEL_STATUS_KICKED 4

/* Control numbers of pgTunnelControl. */
#define PG_TUNNEL_CTRL_LOGIN_NOW 1 /* reconnect to the service at once */
#define PG_TUNNEL_CTRL_LOGOUT 2    /* log out and stay logged out until control 1 */

/* Buffer sizes the functions write into (including the terminating NUL). */
#define PG_TUNNEL_SYSINFO_SIZE 256
#define PG_TUNNEL_VERSION_SIZE 64
#define PG_TUNNEL_DOMAIN_SIZE 128
#define PG_TUNNEL_COMMENT_SIZE 256
#define PG_TUNNEL_SELF_SIZE 128
#define PG_TUNNEL_ADDR_SIZE 64
#define PG_TUNNEL_PEER_ID_SIZE 128
#define PG_TUNNEL_TOKEN_SIZE 4097 /* the longest access token and its NUL */

typedef struct tagPG_TUNNEL_PEER_INFO_S {
  char szPeerID[PG_TUNNEL_PEER_ID_SIZE];
  unsigned int uType;                            /* PG_TUNNEL_TYPE_* */
  char szLocalLoginAddr[PG_TUNNEL_ADDR_SIZE];    /* this node's end of its service connection */
  char szRemoteLoginAddr[PG_TUNNEL_ADDR_SIZE];   /* this node's address as the service sees it */
  char szLocalTunnelAddr[PG_TUNNEL_ADDR_SIZE];   /* where this node accepts direct streams */
  char szRemoteTunnelAddr[PG_TUNNEL_ADDR_SIZE];  /* the peer's confirmed direct address, or the
                                                    service address while relayed */
  char szRemotePrivateAddr[PG_TUNNEL_ADDR_SIZE]; /* the address the peer advertises, once a
                                                    direct route to it has been looked for */
} PG_TUNNEL_PEER_INFO_S;

#ifdef __cplusplus
static_assert(sizeof(PG_TUNNEL_PEER_INFO_S) == 452, "peer-information record is 452 bytes");
#else
_Static_assert(sizeof(PG_TUNNEL_PEER_INFO_S) == 452, "peer-information record is 452 bytes");
#endif

typedef void (*PG_TUNNEL_LOG_FUNC)(int iLevel, const char* lpszText);
typedef void (*PG_TUNNEL_EVENT_FUNC)(int iEvent, const char* lpszText);

/* Ordinal 1. Checks the configuration file (a bare name in the program folder:
 * $ZELT_PROGRAM_DIR, else the folder of the executable) and writes a text for pgTunnelStart
 * into lpszSysInfo (uSize bytes, normally PG_TUNNEL_SYSINFO_SIZE). */
PG_TUNNEL_API int pgTunnelSysInfo(const char* lpszCfgFile, char* lpszSysInfo, unsigned int uSize);

/* Ordinal 2. Reads the configuration file and starts the engine; the login outcome arrives as
 * event 2. lpszSysInfo may be empty; uParam is reserved (0). A malformed or unreadable
 * configuration gives PG_TUNNEL_ERR_CONFIG; a running engine is stopped and started anew. */
PG_TUNNEL_API int pgTunnelStart(const char* lpszCfgFile, const char* lpszSysInfo,
                                unsigned int uParam, PG_TUNNEL_LOG_FUNC pfnLog);

/* Ordinal 3. Logs out, closes every listener and stream and stops the engine's threads. Must
 * not be called from inside the event or log function. */
PG_TUNNEL_API int pgTunnelStop(void);

/* Ordinals 5, 7, 9: texts into buffers of PG_TUNNEL_VERSION_SIZE, PG_TUNNEL_DOMAIN_SIZE and
 * PG_TUNNEL_COMMENT_SIZE bytes. */
PG_TUNNEL_API int pgTunnelVersionGet(char* lpszVersion);
PG_TUNNEL_API int pgTunnelDomainGet(char* lpszDomain);
PG_TUNNEL_API int pgTunnelCommentGet(char* lpszComment);

/* Ordinal 11. Fills *pInfo from what the engine already knows; never waits for the network.
 * Returns 0 with uType PG_TUNNEL_TYPE_NO_ROUTE for a peer that is offline, unknown or of
 * another group; PG_TUNNEL_ERR_STATUS when the engine is not started. */
PG_TUNNEL_API int pgTunnelPeerInfo(const char* lpszPeerID, PG_TUNNEL_PEER_INFO_S* pInfo);

/* Ordinal 12. Listens on lpszListenAddr ("host:port"; port 0 lets the system pick a free one,
 * which lpszClientAddr then names); every accepted connection becomes a
 * stream to lpszPeerAddr at the peer. lpszSession is reserved (empty); uType and uEncrypt are
 * recorded with the mapping. lpszClientAddr (PG_TUNNEL_ADDR_SIZE bytes, may be null) gets the
 * address actually listened on. An address in use gives PG_TUNNEL_ERR_EXIST, the same mapping
 * twice PG_TUNNEL_ERR_OPENED. */
PG_TUNNEL_API int pgTunnelConnectAdd(const char* lpszSession, const char* lpszPeerID,
                                     unsigned int uType, unsigned int uEncrypt,
                                     const char* lpszPeerAddr, const char* lpszListenAddr,
                                     char* lpszClientAddr);

/* Ordinal 13. Removes the mapping added with the same arguments: closes its listener and its
 * streams. An unknown mapping gives PG_TUNNEL_ERR_NO_EXIST. */
PG_TUNNEL_API int pgTunnelConnectDelete(const char* lpszSession, const char* lpszPeerID,
                                        unsigned int uType, unsigned int uEncrypt,
                                        const char* lpszPeerAddr, const char* lpszListenAddr);

/* Ordinal 19. This node's peer ID into a buffer of PG_TUNNEL_SELF_SIZE bytes. */
PG_TUNNEL_API int pgTunnelSelfGet(char* lpszSelf);

/* Ordinal 21. uParam is reserved (0); *puStatus gets a PG_TUNNEL_STATUS_* number. */
PG_TUNNEL_API int pgTunnelStatusGet(unsigned int uParam, unsigned int* puStatus);

/* Ordinal 23. Sets (or with null, clears) the event function. */
PG_TUNNEL_API int pgTunnelSetEventFunc(PG_TUNNEL_EVENT_FUNC pfnEvent);

/* Ordinal 24. A PG_TUNNEL_CTRL_* number; lpszParam is reserved (empty). */
PG_TUNNEL_API int pgTunnelControl(int iCtrl, const char* lpszParam);

/* Who may open an inbound stream to which port of this node, on top of (ClientOnly),
 * (AllowPort) and the loopback-only targets of the configuration. lpszPolicy holds one rule per
 * line, "PORT WHO", WHO one of:
 *   *            every node of the group
 *   role:user    a node logged in with a "user" account
 *   role:server  a node logged in with a "server" account
 *   peer:ID      the node with that peer ID ("_DEV_" + user + "@" + group)
 * e.g. "3389 peer:_DEV_alice@team
3389 peer:_DEV_bob@team
22 role:server
". A stream
 * opens only when a rule of its target port names the opening node; the opening node's ID and
 * role come from the tunnel service, which proved them at that node's login, so a node cannot
 * claim another's. An empty text lets no one in; NULL removes the policy (every node of the
 * group, as before). The policy is process-wide: it may be set before pgTunnelStart and holds
 * across restarts; each call replaces it whole and applies to streams opened afterwards.
 * Returns 0, or PG_TUNNEL_ERR_PARAM for a malformed text (more than 8 MiB or 200000 rules, a
 * port outside 1..65535, an unknown WHO, a control character), leaving the policy unchanged.
 * A server program sets 3389 (its Remote Desktop port) for every user bound to an application
 * and 22, 1433 or 3306 only for the users of a scene the administrator enabled. */
PG_TUNNEL_API int pgTunnelPortPolicySet(const char* lpszPolicy);

/* The access token the tunnel service gave this node at login: a signed statement of its
 * group, user and role that other services (the cloud service) check with the tunnel
 * service's public key. The engine renews it about two thirds into its life while logged in and
 * reports every change as PG_TUNNEL_EVENT_ACCESS_TOKEN. Copies it with its NUL into lpszBuf
 * (uSize bytes; PG_TUNNEL_TOKEN_SIZE is always enough) and returns its length;
 * PG_TUNNEL_ERR_NO_DATA when no current token is held (not logged in yet, expired, refused),
 * PG_TUNNEL_ERR_LIMIT when the buffer is too small, PG_TUNNEL_ERR_STATUS when the engine is
 * not started. The token is a credential: never log it. */
PG_TUNNEL_API int pgTunnelTokenGet(char* lpszBuf, unsigned int uSize);

#ifdef __cplusplus
}
#endif

#endif /* ZELT_ENGINE_PG_TUNNEL_H_ */
