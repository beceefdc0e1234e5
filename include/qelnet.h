/*
 * qelnet.h - the qel network library.
 *
 * The stores over the field's two network protocols: a SeedLink 3.1 server (raw TCP, and
 * WebSocket with the subprotocol "SeedLink3.1") for live streams, the FDSN web services
 * (dataselect, station, event) over HTTP for requests by time window, and a SeedLink client
 * that feeds rings from any SeedLink server. Built on Boost.Asio and Boost.Beast; links
 * libqelio, libqelacq and libqelbase.
 *
 * The server is one more reader of the stores: it opens them through the readers of libqelio
 * and libqelacq at every scan and never writes them. Every function returns 0 or one of the
 * NET_ERR_* numbers below; NetGetErrorText gives the reason of the calling thread's last one.
 */
#ifndef QELNET_H
#define QELNET_H

#include "qelio.h"

QEL_EXTERN_C_BEGIN

/* Library version, "MAJOR.MINOR.PATCH" (static text). */
QEL_API PCSZ NetVersion(void);

#define NET_ERR_ARGUMENT 25500 /* a null pointer, an empty list, an option out of range */
#define NET_ERR_LISTEN 25501   /* an address or port cannot be bound */
#define NET_ERR_DIRECTORY 25502 /* a directory to serve cannot be read */
#define NET_ERR_MEMORY 25503   /* out of memory */
#define NET_ERR_CONNECT 25504  /* the server cannot be reached, or closed the connection */
#define NET_ERR_PROTOCOL 25505 /* the peer answered something the protocol does not allow */
#define NET_ERR_SYNTAX 25506   /* a command or query that does not parse (the text names the part) */
#define NET_ERR_STORE 25507    /* a store refused a write or read (its own text follows) */
#define NET_ERR_TIMEOUT 25508  /* nothing arrived within the time allowed */

/* The text of the calling thread's last failure; "" when none. Valid until its next failing call. */
QEL_API PCSZ NetGetErrorText(void);

/* ----- server ----------------------------------------------------------------------------- */

/* A zero-filled record means every default. */
typedef struct NETSERVEROPTIONS {
    PCSZ pszListen;        /* address to listen on; null or "" = 127.0.0.1 */
    USHORT usSeedLinkPort; /* SeedLink over TCP; 0 = a free port (NetServerPorts tells which) */
    USHORT usHttpPort;     /* FDSN web services and SeedLink over WebSocket; 0 = a free port */
    ULONG cMaxClients;     /* connections held at once over both ports; 0 = 1000 */
    ULONG cbClientQueue;   /* bytes queued for one SeedLink client; 0 = 256 KB */
    ULONG ulStallSeconds;  /* a client whose queue is full and reads nothing for this long is
                              dropped; 0 = 10 */
    ULONG cMaxSamples;     /* samples one dataselect request may ask for (else 413); 0 = 50 million */
    PCSZ pszOrganisation;  /* the second line of HELLO; null = "qel" */
} NETSERVEROPTIONS;

typedef struct NETSERVER* HNETSERVER;

/* Scans the directories (cDirs names; each is searched, not its subdirectories) for packet
 * rings, X-block rings and Y-files (channels NET.STA.LOC.CHA from their station descriptions),
 * pick files (*.pck, the event service) and station files (*.stn, the station service; their
 * response files in the same directory), binds both ports and serves on threads of its own
 * until NetServerStop. New and replaced stores are picked up by a rescan every few seconds.
 * Connections, requests and failures are reported through ErrPutError. Returns 0,
 * NET_ERR_ARGUMENT, NET_ERR_DIRECTORY, NET_ERR_LISTEN or NET_ERR_MEMORY. */
QEL_API ULONG NetServerStart(const NETSERVEROPTIONS* popt, const PCSZ* apszDirs, ULONG cDirs, HNETSERVER* phsrv);
/* The ports actually bound. */
QEL_API ULONG NetServerPorts(HNETSERVER hsrv, USHORT* pusSeedLink, USHORT* pusHttp);
/* Closes every connection, stops the threads and frees the server; a null handle is ignored. */
QEL_API void NetServerStop(HNETSERVER hsrv);

/* ----- SeedLink client -------------------------------------------------------------------- */

/* A zero-filled record means every default where one is given. */
typedef struct NETSLCLIENT {
    PCSZ pszHost;           /* the server's address */
    USHORT usPort;
    const PCSZ* apszSelect; /* cSelect patterns NET.STA.LOC.CHA ('?' and '*' in LOC and CHA; an
                               empty location as NET.STA..CHA) */
    ULONG cSelect;
    REALTIME rtStart;       /* where a station without a stored position starts; 0 = live */
    PCSZ pszInto;           /* directory of the rings: one per channel, NET.STA.LOC.CHA.xrg or
                               .rbf, and seedlink.state, the position of each channel */
    ULONG ulStoreKind;      /* IO_STORE_XRING (0 = this) or IO_STORE_PACKETS */
    ULONG cbStore;          /* size of a new ring; 0 = the store's default */
    volatile int* pfStop;   /* the feed ends when this becomes nonzero (checked every 100 ms) */
    ULONG cMaxRecords;      /* the feed ends after storing this many records; 0 = no limit */
    ULONG ulReconnectMs;    /* wait before reconnecting after a dropped connection; 0 = 1000 */
    ULONG cMaxReconnects;   /* 0 = reconnect for ever (until pfStop) */
} NETSLCLIENT;

/* Connects, asks for the selected streams (multi-station mode, resuming every station from the
 * position kept in seedlink.state, else from rtStart), stores each record it receives into
 * its channel's ring (IoReadMiniSeed, IoWriteStore) and the record's sequence number into
 * seedlink.state, and reconnects after a dropped connection. A record the ring already holds
 * (a resend after a restart) is not stored twice. Returns 0 when stopped, NET_ERR_ARGUMENT,
 * NET_ERR_CONNECT (after cMaxReconnects), NET_ERR_PROTOCOL or NET_ERR_STORE. *pcRecords (may
 * be null) receives the number of records stored. */
QEL_API ULONG NetSeedLinkFeed(const NETSLCLIENT* pcl, ULONG* pcRecords);

/* Asks a server for INFO at a level ("ID", "STATIONS", "STREAMS", "CONNECTIONS") and writes
 * the XML document it answers to pf. Returns 0, NET_ERR_ARGUMENT, NET_ERR_CONNECT,
 * NET_ERR_PROTOCOL or NET_ERR_TIMEOUT. */
QEL_API ULONG NetSeedLinkInfo(PCSZ pszHost, USHORT usPort, PCSZ pszLevel, FILE* pf);

/* ----- parsers (the server's; public for tests and fuzzing) ------------------------------- */

/* Parses one SeedLink command line of cch bytes (without or with its CR LF). pszVerb receives
 * the command's name in upper case ("HELLO", "STATION", ...; cbVerb bytes). Returns 0 or
 * NET_ERR_SYNTAX (the text says why). */
QEL_API ULONG NetParseSeedLinkCommand(const char* pch, ULONG cch, CHAR* pszVerb, ULONG cbVerb);

/* Parses an FDSN web-service request: pszService "dataselect", "station" or "event", the query
 * string (GET) or body (fPost) of cch bytes. *pcSelections (may be null) receives the number of
 * channel selections. Returns 0 or NET_ERR_SYNTAX (the text names the bad parameter). */
QEL_API ULONG NetParseQuery(PCSZ pszService, const char* pch, ULONG cch, BOOL fPost, ULONG* pcSelections);

QEL_EXTERN_C_END

#endif /* QELNET_H */
