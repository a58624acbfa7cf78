// SPDX-License-Identifier: BSD-3-Clause
// What a lookup costs its caller beside its answer: the heap it grows, and what
// it writes on standard error.
#pragma once
#include <cstddef>
#include <malloc.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer's runtime has it; GCC ships no header that declares it.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace harness {

// Bytes allocated on the heap now, by whichever allocator serves this build.
inline std::size_t heap_in_use()
{
#if defined(__SANITIZE_ADDRESS__)
	return __sanitizer_get_current_allocated_bytes();
#else
	const struct mallinfo2 m = mallinfo2();
	return m.uordblks + m.hblkhd;
#endif
}

// Standard error goes to a file of its own while this lives.
class CapturedStderr {
public:
	CapturedStderr() : file_(memfd_create("stderr", MFD_CLOEXEC)), saved_(dup(2)) { dup2(file_, 2); }
	~CapturedStderr() { restore(); close(file_); }
	CapturedStderr(const CapturedStderr &) = delete;
	CapturedStderr &operator=(const CapturedStderr &) = delete;
	// What was written; standard error is the caller's again.
	std::string text()
	{
		restore();
		std::string out;
		char buf[4096];
		ssize_t n;
		for (off_t at = 0; (n = pread(file_, buf, sizeof buf, at)) > 0; at += n)
			out.append(buf, static_cast<std::size_t>(n));
		return out;
	}

private:
	void restore()
	{
		if (saved_ >= 0) {
			dup2(saved_, 2);
			close(saved_);
			saved_ = -1;
		}
	}
	int file_, saved_;
};

} // namespace harness
