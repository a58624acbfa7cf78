// SPDX-License-Identifier: BSD-3-Clause
// Record marking (RFC 5531): the reply to a TCP lookup, read from whatever the
// peer sends, and decoded (reply.hpp). Every record goes into one fixed
// buffer no larger than a UDP reply's, so no peer can make a lookup allocate
// or grow; how long it may take is the byte source's to bound.
//
// A byte source is called as read(to, n) and gives what a read(2) would: the
// bytes it put at to (1 to n), 0 at the end of the stream, or -1 with errno
// (ETIMEDOUT once the lookup's deadline has passed).
#pragma once
#include "big_endian.hpp"
#include "reply.hpp"

#include <rpc/rpc.h>

#include <cerrno>
#include <cstddef>
#include <sys/types.h>

namespace pmaplookup {

constexpr u_int32_t last_fragment = 0x80000000u;

enum class Record { whole, too_long, ended, failed };

template <class Read> Record fill(Read &read, unsigned char *to, std::size_t n) noexcept
{
	while (n > 0) {
		const ssize_t got = read(to, n);
		if (got <= 0)
			return got == 0 ? Record::ended : Record::failed;
		to += got;
		n -= static_cast<std::size_t>(got);
	}
	return Record::whole;
}

// One record, its fragments joined, into buf's cap bytes. A fragment that
// would not fit is refused from its mark alone, before any of it is read.
template <class Read> Record read_record(Read &read, unsigned char *buf, std::size_t cap, std::size_t *len) noexcept
{
	*len = 0;
	for (;;) {
		unsigned char mark[4];
		if (const Record r = fill(read, mark, sizeof mark); r != Record::whole)
			return r;
		const u_int32_t word = get_u32(mark);
		const std::size_t size = word & ~last_fragment;
		if (size > cap - *len)
			return Record::too_long;
		if (const Record r = fill(read, buf + *len, size); r != Record::whole)
			return r;
		*len += size;
		if (word & last_fragment)
			return Record::whole;
	}
}

// Reads records into buf until the one that answers xid, and decodes it: the
// call's status, with the results on success and the detail in err. A record
// of another call, or too short to be one, is dropped where it was read.
template <class Read>
clnt_stat read_reply(Read &&read, u_int32_t xid, unsigned char *buf, std::size_t cap, xdrproc_t results,
                     void *where, rpc_err *err) noexcept
{
	for (;;) {
		std::size_t len = 0;
		const Record r = read_record(read, buf, cap, &len);
		if (r == Record::whole && len >= sizeof xid && get_u32(buf) == xid)
			return decode_reply(buf, len, results, where, err);
		if (r == Record::whole)
			continue;
		if (r == Record::too_long)
			return err->re_status = RPC_CANTDECODERES;
		if (r == Record::ended) { // as the RPC library tells a stream that ends early
			err->re_errno = ECONNRESET;
			return err->re_status = RPC_CANTRECV;
		}
		if (errno == ETIMEDOUT)
			return err->re_status = RPC_TIMEDOUT;
		err->re_errno = errno;
		return err->re_status = RPC_CANTRECV;
	}
}

// The GETPORT reply: a port, in a record of a UDP reply's size at most.
template <class Read> clnt_stat read_reply(Read &&read, u_int32_t xid, u_short *port, rpc_err *err) noexcept
{
	unsigned char buf[reply_max];
	return read_reply(read, xid, buf, sizeof buf, reinterpret_cast<xdrproc_t>(xdr_u_short), port, err);
}

} // namespace pmaplookup
