// The session's trusted-agent entries: a process that may not read the
// stored-password file itself has its password work done by the privileged
// agent (common/unxsvc/pstca.h), started with the session's texts for each
// request. Installed in the session's password slots by sessNewpswdFI and
// called through them on the thread that owns the session; every agent
// exchange holds pswdFMutex.
#pragma once

struct Sess_o;

// Puts taPswdEncrypt, taPswdDecrypt and taPswdExpGenerate into the
// session's password encipher, decipher and expired-password slots.
void psPtrsInitTCA(Sess_o* sess);

// The encipher slot. Password type 0 (KVR_SERVER_PSWD): in[0, inLen) (1 to
// 64 bytes) enciphered by the agent under a key made from the stored server
// password, into out (64 bytes) and *outLen. Type 1 (KVR_ENC_PSWD): the
// stored encryption-key passwords of the server and node, three 64-byte
// slots into out (192 bytes), for the 16-byte keyItem. Any other type: 0 and
// no agent is started. 0; 168 for a failed exchange; 160, 161 or 138 when the
// agent cannot be trusted; -1 or 292 when it cannot be started.
int taPswdEncrypt(Sess_o* sess, unsigned char* in, unsigned inLen, unsigned char* out,
                  unsigned* outLen, unsigned char pswdType, void* keyItem);
// The decipher slot: type 0 as taPswdEncrypt, deciphering; any other type: 0
// and nothing done.
int taPswdDecrypt(Sess_o* sess, unsigned char* in, unsigned inLen, unsigned char* out,
                  unsigned* outLen, unsigned char pswdType, void* unused);

// The expired-password slot: opens the session as a node verifier update,
// has the agent generate a new password, sends the old and the new verifier
// the agent prepared under the session key, and tells the agent to store the
// new one (and mail it when the record names a mail program) only when the
// server took it. The session type is put back on every return. 0; the
// open's code; 168 when the session did not authenticate or the exchange
// failed; the transaction's code, or the server's reason when it voted abort
// (the stored password then stays as it was); the agent's start codes.
int taPswdExpGenerate(Sess_o* sess);
