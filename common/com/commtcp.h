// The TCP/IP communication method, numbers 1 (IPv4) and 6 (any address
// family): open with its attempts, the output buffer, exact reads, close and
// abort, inbound listening and accept, value queries. Called only through an
// endpoint's method table (commload). Write and flush hold the endpoint's
// nested mutex; reads take no lock and are made by one thread at a time.
#pragma once

#include <netdb.h>
#include <sys/uio.h>

#include "common/unxsvc/pscomm.h"

// Process-wide start and end hooks of both method numbers.
int TcpInit(int method);
int TcpEnd(int method);

// 0, or -50 (no socket, no connection), -53 (the server name not resolved),
// 102 (no output buffer), or a buffer-pool, non-blocking or secure-socket code.
int TcpOpen(Comm_p* comm);
int v6TcpOpen(Comm_p* comm);
// 0 once exactly length bytes are in; -50 when the connection failed or the
// peer closed (message 1005 logged), -58 when the endpoint was aborted, 964
// when the stall bound passed (TcpRecvStall).
int TcpRead(Comm_p* comm, unsigned char* buf, unsigned length);
// While a thread of the endpoint's own receives it (TcpStreamReceive), the
// next length bytes of the connection where they lie in its ring: 1 with *at
// at them once that many are there in one piece. With take they are taken and
// stay at *at until the endpoint's next read; the memory stays readable after
// that, only no longer theirs. Without take nothing is taken. 0 when they
// cannot be had that way (no such thread, the bytes would run past the
// ring's end, the thread ended before them, the endpoint aborted or its
// buffered bytes not sent): nothing is taken, and TcpRead reads them, or
// meets the failure, as ever. -1 when the stall bound (TcpRecvStall) passed
// before they were all there: nothing is taken.
int TcpReadInPlace(Comm_p* comm, unsigned length, int take, unsigned char** at);
// The bytes received (1 to length), or 0 / -1 on a failure; *outRc carries -58
// (aborted), 964 (the stall bound passed) or a failed flush of the buffered
// bytes, else 0.
int TcpReadAvailable(Comm_p* comm, unsigned char* buf, unsigned length, int* outRc);
// Writes up to the direct-send limit are gathered in the output buffer;
// larger ones go out at once after what is buffered. 0 or a flush's code.
int TcpWrite(Comm_p* comm, unsigned char* buf, unsigned length);
// With data, sends it directly; without, sends the output buffer. 0, -50, -58.
int TcpFlush(Comm_p* comm, unsigned char* buf, unsigned length);
// Writes count pieces as one run of bytes, as successive writes of each
// would, in as few sends as the socket allows (gathered with what waits in
// the output buffer). 0, -50 or -58.
int TcpWriteParts(Comm_p* comm, const struct iovec* parts, int count);
// Flushes what is buffered (unless aborted) and releases the sockets, the
// buffer and the mutex; always 0, also for an endpoint that never opened.
int TcpClose(Comm_p* comm);
// Closes without sending what is buffered.
void TcpAbort(Comm_p* comm);
// With on, a thread of the endpoint's own takes what the peer sends off the
// socket into a ring of 4 MiB while the reads take it from there, for a long
// stream whose reader has work of its own between reads (a restore's
// objects); 1 when started, 0 when not (a secure or closed endpoint, no
// memory or thread: the reads go on as before). Off stops the thread: what
// it took is read before the socket again. The close stops it too. Only one
// thread reads the endpoint at a time, as always, and the close or abort
// that ends the thread comes while no read waits for it (the ring waits for
// the next such thread, see TcpReadInPlace).
int TcpStreamReceive(Comm_p* comm, int on);
// With on, what is written goes to a ring of 4 MiB that a thread of the
// endpoint's own sends while the writer goes on, for a long stream whose
// writer has work of its own between writes (a backup's objects); 1 when
// started, 0 when not (a secure or closed endpoint, no memory or thread: the
// writes go on as before). Writes up to the direct-send limit still gather
// in the output buffer and go with the next larger write, flush, read, stop
// or close; a flush sends them and says whether the thread still sends; a
// failed send fails the writes and flushes after it (-50), an abort or
// shut-down gives -58. Off waits until the thread sent what it holds; the
// close waits too, the abort does not. The close or abort comes while no
// write waits for room, as it comes while none fills the output buffer.
int TcpStreamSend(Comm_p* comm, int on);

// With ms above 0, every receive from now on must have its bytes within ms
// milliseconds, else it fails (-50) as a receive from a peer that went away
// does: the bound on a peer that connects and then sends nothing. 0 takes
// the bound off. 1 (the bound is the endpoint's, copied with it).
int TcpRecvDeadline(Comm_p* comm, int ms);
// With ms above 0, a send of the endpoint's own (not of a stream thread,
// TcpStreamSend) that moves no byte for ms milliseconds fails (-50), and
// every send after it at once: the bound on a peer that asks for much and
// never reads. 0 takes the bound off. 1 (copied with the endpoint).
int TcpSendStallBound(Comm_p* comm, int ms);
// Milliseconds left until the receive deadline (0 once it passed), -1
// without one.
int tcpRecvDeadlineLeft(Comm_p* comm);
// With ms above 0, a read from now on fails with 964 (nothing logged) once
// no byte has come for ms milliseconds, as counted from this call or from
// the last byte it got since: for a peer that has begun a message and is to
// finish it, however slowly. Set again while on, it keeps counting from
// where it was. 0 takes the bound off. Both bounds apply where both are on;
// the deadline's failure stays -50. 1.
int TcpRecvStall(Comm_p* comm, int ms);
// What an acceptor needs to hold an accepted connection without a thread
// until its first message is in: the socket it waits on; one receive that
// never waits and logs nothing (the count, 0 when nothing is there yet, -1
// once the peer hung up or reset, with lastErrno set); and the bytes so
// gathered put back as the first the endpoint's reads hand out (0, or 102
// when no read-ahead could be made or they do not fit in it).
int tcpSocketOf(const Comm_p* comm);
int tcpReceiveNoWait(Comm_p* comm, unsigned char* buf, unsigned length);
int tcpHoldReceived(Comm_p* comm, const unsigned char* bytes, unsigned length);
// The bytes received that no read has taken yet: a wait on the socket alone
// would not see them.
unsigned tcpReadAheadHeld(Comm_p* comm);
// With on, a receive that finds the peer hung up or reset traces it rather
// than logging it (message 1005): for a connection that has not become a
// client yet, whose peer may go at any time. Off again by 0.
void tcpQuietHangUp(Comm_p* comm, int on);

// A listening endpoint on the client port (IPv4: the following ports are tried
// when it is taken). 0, -50, or for the IPv6 form a resolver code.
int TcpInitInbound(Comm_p* listener, int setOptions);
int v6TcpInitInbound(Comm_p* listener, int setOptions);
// Fills *accepted (made by the caller) with the next connection: 0; -50; -51
// when waitSeconds ran out; 101 when the operator quit or on a permanent
// error; 102 without memory for the output buffer.
int TcpAcceptInbound(Comm_p* listener, Comm_p** accepted, int nonBlocking, unsigned waitSeconds,
                     int setOptions);
int v6TcpAcceptInbound(Comm_p* listener, Comm_p** accepted, int nonBlocking,
                       unsigned waitSeconds, int setOptions);
int TcpTerminateInbound(Comm_p* listener);

// Value ids of the queries; the text result goes into out (at least 65 bytes).
constexpr int TCP_CLIENT_IPADDRESS_STRING = 1;
constexpr int TCP_PORT_STRING = 2;
constexpr int COMM_ADDR_STRING = 3;
constexpr int TCP_HOST_TO_IPADDRESS_STRING = 4;
constexpr int TCP_IPADDRESS_STRING_FROM_SOCKET = 5;
constexpr int TCP_SSL_CONN_INFO = 6;
// 1 when the text was filled, else 0.
int TcpGetValue(Comm_p* comm, int valueId, char* out);
int v6TcpGetValue(Comm_p* comm, int valueId, char* out);
int TcpGetLastError(Comm_p* comm);

// name as a dotted address, or looked up (retried each second while the
// resolver says ENOENT, for at most the lookup limit): 0 with *addr in
// network order, or -1.
int GetHostnameOrNumber(Comm_p* comm, char* name, int* addr);
// Applies the settings' socket options; no failure stops the caller.
void SetSocketOptions(Comm_p* comm);
void traceStructAddrInfo(addrinfo* list);

// The method-table entries of methods 1 and 6, commload's defaults.
const commMethodTable_t& tcpMethodEntries();
const commMethodTable_t& v6TcpMethodEntries();

// The port a listener bound or an accepted connection's peer port.
unsigned short tcpEndpointPort(const Comm_p* comm);

// Where the accept wait reads a key pressed on the console: the key, or -1
// when none is waiting. Null restores the console reader.
using tcpKeyReader_t = int (*)();
void tcpSetKeyReader(tcpKeyReader_t reader);
