// SPDX-License-Identifier: BSD-3-Clause
// pmaplookup_exporter over HTTP, in the test's namespace: probes of rpcbind's
// registrations, served, stale and not registered, and of a silent host; bad
// queries refused with nothing sent; requests of a megabyte, trickled ones and
// more probes than it takes at once, each bounded; and Debian's Prometheus
// scraping it through a multi-target relabeling, read back through its own
// query API, with promtool checking both endpoints.
#include "fixture.hpp"
#include "json.hpp"
#include "netns.hpp"
#include "process.hpp"
#include "rpcbind.hpp"
#include "wire.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <regex>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::uint32_t mountd = 100005, scripted = 0x20000099;
constexpr int exporter_port = 9927;
// What many scrapes at once may add to the exporter's resident memory: their
// threads' stacks, touched; under AddressSanitizer their shadow and its
// quarantine. And what eight requests of a megabyte may add: less than two
// of them held whole, or, under AddressSanitizer, whose quarantine keeps what
// is freed, than all eight.
#if defined(__SANITIZE_ADDRESS__)
constexpr long growth_most_kib = 16384, megabytes_growth_most_kib = 6144;
#else
constexpr long growth_most_kib = 4096, megabytes_growth_most_kib = 2048;
#endif

// All that FD sends until it closes, or until SECONDS pass.
std::string read_to_end(int fd, double seconds)
{
	std::string got;
	const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
	for (;;) {
		const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
		pollfd p{fd, POLLIN, 0};
		if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0)
			return got;
		char buffer[4096];
		const ssize_t n = read(fd, buffer, sizeof buffer);
		if (n <= 0)
			return got;
		got.append(buffer, static_cast<std::size_t>(n));
	}
}

struct Answer {
	int code = 0; // 0: no answer
	std::string body;
	double seconds = 0;
};

// REQUEST's bytes sent whole, and the answer read to the connection's end.
Answer http_exchange(int port, const std::string &request, double seconds = 10)
{
	Answer a;
	const auto t0 = std::chrono::steady_clock::now();
	const int fd = harness::connect_loopback(static_cast<std::uint16_t>(port));
	if (fd < 0)
		return a;
	// A refusal may come, and the connection close, before all is sent.
	for (std::size_t sent = 0; sent < request.size();) {
		const ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
		if (n <= 0)
			break;
		sent += static_cast<std::size_t>(n);
	}
	const std::string got = read_to_end(fd, seconds);
	const auto end = got.find("\r\n\r\n");
	if (got.rfind("HTTP/1.1 ", 0) == 0 && got.size() > 12)
		a.code = std::atoi(got.c_str() + 9);
	if (end != std::string::npos)
		a.body = got.substr(end + 4);
	a.seconds = harness::seconds_since(t0);
	close(fd);
	return a;
}

Answer get(const std::string &path, const std::string &headers = "", int port = exporter_port)
{
	return http_exchange(port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + headers + "\r\n");
}

// The value of the sample NAME{LABELS} in an exposition, or "(absent)".
std::string sample(const std::string &body, const std::string &series)
{
	const std::string line = "\n" + series + " ";
	const auto at = ("\n" + body).find(line);
	if (at == std::string::npos)
		return "(absent)";
	const auto from = at + line.size() - 1;
	return body.substr(from, body.find('\n', from) - from);
}

long resident_kib(pid_t pid)
{
	std::ifstream status("/proc/" + std::to_string(pid) + "/status");
	for (std::string line; std::getline(status, line);)
		if (line.rfind("VmRSS:", 0) == 0)
			return std::atol(line.c_str() + 6);
	return -1;
}

// rpcbind with a program registered at a port where nothing listens (stale
// with ping), over UDP and TCP; the block network's silent /16; and the
// exporter, started with ARGS, listening.
class Exporter : public harness::PrivateNetwork {
protected:
	void SetUp() override
	{
		ASSERT_TRUE(harness::binds_ours(PMAPLOOKUP_EXPORTER, "--version"));
		harness::PrivateNetwork::SetUp();
		if (IsSkipped() || HasFatalFailure())
			return;
		START_RPCBIND(rpcbind);
		for (const char *netid : {"udp", "tcp"})
			ASSERT_TRUE(harness::Rpcbind::set(mountd, 3, netid, 20048)) << netid;
		ASSERT_TRUE(harness::Rpcbind::set(scripted, 1, IPPROTO_UDP, 4242));
		ASSERT_TRUE(harness::Rpcbind::set(scripted, 2, IPPROTO_TCP, 4243));
		std::string why;
		ASSERT_TRUE(harness::lay_block_network(&why)) << why;
	}
	void TearDown() override { stop(); }

	void start(std::vector<std::string> args = {})
	{
		args.insert(args.begin(), "--web.listen-address=127.0.0.1:" + std::to_string(exporter_port));
		exporter = harness::start_program(PMAPLOOKUP_EXPORTER, args);
		ASSERT_GT(exporter.pid, 0);
		for (int i = 0; i < 200; ++i) {
			const int fd = harness::connect_loopback(exporter_port);
			if (fd >= 0) {
				close(fd);
				return;
			}
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		}
		FAIL() << "the exporter does not listen";
	}
	// SIGTERM, as systemd stops it: it ends, and well.
	void stop()
	{
		if (exporter.pid <= 0)
			return;
		(void)kill(exporter.pid, SIGTERM);
		const harness::Ran ran = harness::finish(exporter);
		exporter.pid = 0;
		EXPECT_EQ(ran.status, 0) << ran.err;
	}

	harness::Rpcbind rpcbind;
	harness::Started exporter{};
};

// --- probes, as a table

struct Probe {
	const char *name;
	std::string query;
	const char *scrape_timeout; // the header, or null
	const char *success, *port, *outcome;
	std::vector<std::string> more; // further samples expected, "series value"
	double most_seconds;
};

TEST_F(Exporter, EachProbeSaysWhatItCameTo)
{
	start();
	const std::string mountd3 = "target=127.0.0.1&program=mountd&version=3";
	const Probe probes[] = {
	    {"found", "target=127.0.0.1&program=portmapper&version=2", nullptr, "1", "111", "found", {}, 2},
	    {"found and served", "target=127.0.0.1&program=100000&version=2&ping=1", nullptr, "1", "111", "found",
	     {"pmaplookup_probe_ping_duration_seconds"}, 2},
	    {"found over IPv6", "target=::1&program=portmapper&version=4&protocol=tcp", nullptr, "1", "111", "found", {}, 2},
	    {"registered, not pinged", mountd3, nullptr, "1", "20048", "found", {}, 2},
	    {"stale", mountd3 + "&ping=1", nullptr, "0", "20048", "stale", {}, 2},
	    {"stale over TCP", mountd3 + "&protocol=tcp&transport=tcp&ping=true", nullptr, "0", "20048", "stale",
	     {"pmaplookup_probe_over_tcp 1"}, 2},
	    {"not registered, and what is",
	     "target=127.0.0.1&program=0x20000099&version=3",
	     nullptr, "0", "0", "not_registered",
	     {"pmaplookup_probe_registered_version{protocol=\"udp\",version=\"1\"} 1",
	      "pmaplookup_probe_registered_version{protocol=\"tcp\",version=\"2\"} 1"}, 2},
	    {"silent, within the scrape's timeout less the offset", "target=10.20.0.1&program=mountd&version=3", "1.5", "0",
	     "0", "no_answer", {}, 1.4},
	};
	for (const Probe &p : probes) {
		SCOPED_TRACE(p.name);
		const Answer a = get("/probe?" + p.query,
		                     p.scrape_timeout ? std::string("X-Prometheus-Scrape-Timeout-Seconds: ") + p.scrape_timeout + "\r\n" : "");
		ASSERT_EQ(a.code, 200) << a.body;
		EXPECT_EQ(sample(a.body, "pmaplookup_probe_success"), p.success) << a.body;
		EXPECT_EQ(sample(a.body, "pmaplookup_probe_port"), p.port) << a.body;
		EXPECT_EQ(sample(a.body, std::string("pmaplookup_probe_outcome{outcome=\"") + p.outcome + "\"}"), "1") << a.body;
		for (const std::string &m : p.more) {
			const auto space = m.rfind(' ');
			if (space == std::string::npos)
				EXPECT_NE(sample(a.body, m), "(absent)") << m << "\n" << a.body;
			else
				EXPECT_EQ(sample(a.body, m.substr(0, space)), m.substr(space + 1)) << a.body;
		}
		EXPECT_LT(a.seconds, p.most_seconds);
	}
	// The silent probe waited its limit: 1.5 s less 0.5.
	const Answer silent = get("/probe?target=10.20.0.2&program=mountd&version=3",
	                          "X-Prometheus-Scrape-Timeout-Seconds: 1.5\r\n");
	EXPECT_GE(silent.seconds, 0.95);
	const double took = std::stod(sample(silent.body, "pmaplookup_probe_duration_seconds"));
	EXPECT_GE(took, 0.99);
	EXPECT_LT(took, 1.2);
}

// --- bad input: refused with its reason, and nothing sent

TEST_F(Exporter, BadInputIsRefusedAndNothingIsSent)
{
	start();
	const std::string host = "target=10.20.0.7";
	const struct {
		std::string path;
		std::string header;
		int code;
		const char *reason;
	} cases[] = {
	    {"/probe?program=mountd&version=3", "", 400, "parameter 'target' is missing"},
	    {"/probe?" + host + "&version=3", "", 400, "parameter 'program' is missing"},
	    {"/probe?" + host + "&program=nosuch&version=3", "", 400, "program 'nosuch' is not in the RPC program database"},
	    {"/probe?" + host + "&program=mountd&version=3x", "", 400,
	     "version '3x' is not a number from 0 to 4294967295"},
	    {"/probe?" + host + "&program=mountd&version=3&protocol=sctp", "", 400, "protocol 'sctp' is not udp or tcp"},
	    {"/probe?" + host + "&program=mountd&version=3&transport=quic", "", 400,
	     "transport 'quic' is not udp, tcp or any"},
	    {"/probe?" + host + "&program=mountd&version=3&ping=yes", "", 400, "ping 'yes' is not 1, 0, true or false"},
	    {"/probe?" + host + "&" + host + "&program=mountd&version=3", "", 400, "parameter 'target' is given twice"},
	    {"/probe?" + host + "&program=mountd&version=3&module=x", "", 400,
	     "unknown parameter 'module': give target, program, version, protocol, transport or ping"},
	    {"/probe?target=10.20.0.0/24&program=mountd&version=3", "", 400,
	     "target '10.20.0.0/24' is a block: a probe asks one host"},
	    {"/probe?target=010.20.0.7&program=mountd&version=3", "", 400,
	     "target '010.20.0.7': not an IPv4 address as written: give four decimal parts without leading zeros"},
	    {"/probe?target=&program=mountd&version=3", "", 400, "parameter 'target' has no value"},
	    {"/probe?" + host + "&program=mountd&version=3", "X-Prometheus-Scrape-Timeout-Seconds: soon\r\n", 400,
	     "X-Prometheus-Scrape-Timeout-Seconds 'soon' is not a number of seconds from 0.001 to 3600"},
	    {"/probe?" + host + "&program=mountd&version=3", "X-Prometheus-Scrape-Timeout-Seconds: 0.5\r\n", 400,
	     "a scrape timeout of 500 ms leaves no time after --timeout-offset's 500 ms"},
	    {"/probe?" + host + "&program=mountd&version=3&a=1&b=2&c=3&d=4&e=5&f=6", "", 400, "more than 8 parameters"},
	    {"/elsewhere", "", 404, "no such path: ask /probe or /metrics"},
	};
	const long sent = harness::sent_on_the_silent_link();
	for (const auto &c : cases) {
		SCOPED_TRACE(c.path);
		const Answer a = get(c.path, c.header);
		EXPECT_EQ(a.code, c.code);
		EXPECT_EQ(a.body, std::string(c.reason) + "\n");
	}
	const Answer posted = http_exchange(exporter_port, "POST /probe?" + host + "&program=mountd&version=3 HTTP/1.1\r\n"
	                                              "Host: x\r\nContent-Length: 2\r\nConnection: close\r\n\r\nhi");
	EXPECT_EQ(posted.code, 405);
	EXPECT_EQ(posted.body, "only GET and HEAD are answered\n");
	EXPECT_EQ(harness::sent_on_the_silent_link(), sent);
	const Answer counts = get("/metrics");
	EXPECT_EQ(sample(counts.body, "pmaplookup_exporter_requests_refused_total{code=\"400\"}"), "15") << counts.body;
	EXPECT_EQ(sample(counts.body, "pmaplookup_exporter_requests_refused_total{code=\"404\"}"), "1");
	EXPECT_EQ(sample(counts.body, "pmaplookup_exporter_requests_refused_total{code=\"405\"}"), "1");
}

// --- hostile HTTP: a header of a megabyte, a request trickled in, more
// probes than it takes at once; each bounded, in time and in memory

TEST_F(Exporter, AMegabyteRequestIsRefusedInFixedMemory)
{
	start();
	const long before = resident_kib(exporter.pid);
	const std::string huge(1 << 20, 'a');
	for (int i = 0; i < 4; ++i) {
		const Answer header = http_exchange(exporter_port, "GET /metrics HTTP/1.1\r\nHost: x\r\nX-Huge: " + huge + "\r\n\r\n", 5);
		EXPECT_EQ(header.code, 431);
		EXPECT_LT(header.seconds, 2);
		const Answer line = http_exchange(exporter_port, "GET /probe?target=" + huge + " HTTP/1.1\r\nHost: x\r\n\r\n", 5);
		EXPECT_EQ(line.code, 414);
		EXPECT_LT(line.seconds, 2);
	}
	EXPECT_EQ(get("/metrics").code, 200);
	EXPECT_LT(resident_kib(exporter.pid) - before, megabytes_growth_most_kib) << "before: " << before << " KiB";
}

TEST_F(Exporter, ATrickledRequestIsCutAtItsLimit)
{
	start();
	const struct {
		const char *name, *start;
	} cases[] = {
	    {"its headers", "GET /metrics HTTP/1.1\r\nHost: x\r\n"},
	    {"its body", "POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		const int fd = harness::connect_loopback(exporter_port);
		ASSERT_GE(fd, 0);
		const auto t0 = std::chrono::steady_clock::now();
		ASSERT_EQ(send(fd, c.start, std::strlen(c.start), MSG_NOSIGNAL), static_cast<ssize_t>(std::strlen(c.start)));
		// A byte a second: never idle for long, and never done.
		bool cut = false;
		while (!cut && harness::seconds_since(t0) < 15) {
			std::this_thread::sleep_for(std::chrono::seconds(1));
			cut = send(fd, "X", 1, MSG_NOSIGNAL) != 1;
			pollfd p{fd, POLLIN, 0};
			cut = cut || (poll(&p, 1, 0) == 1 && read_to_end(fd, 0.1).empty());
		}
		const double took = harness::seconds_since(t0);
		close(fd);
		EXPECT_TRUE(cut);
		EXPECT_GE(took, 4.5);
		EXPECT_LT(took, 7.5);
	}
	EXPECT_EQ(get("/metrics").code, 200);
}

TEST_F(Exporter, AConnectionIsKeptOpenBetweenScrapes)
{
	start();
	const int fd = harness::connect_loopback(exporter_port);
	ASSERT_GE(fd, 0);
	const std::string request = "GET /probe?target=127.0.0.1&program=portmapper&version=2 HTTP/1.1\r\nHost: x\r\n\r\n";
	for (int i = 0; i < 3; ++i) {
		SCOPED_TRACE(i);
		ASSERT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
		std::string got;
		const auto t0 = std::chrono::steady_clock::now();
		while (got.find("pmaplookup_probe_over_tcp 0\n") == std::string::npos && harness::seconds_since(t0) < 5) {
			pollfd p{fd, POLLIN, 0};
			char bytes[4096];
			const ssize_t n = poll(&p, 1, 1000) == 1 ? read(fd, bytes, sizeof bytes) : 0;
			if (n <= 0)
				break;
			got.append(bytes, static_cast<std::size_t>(n));
		}
		EXPECT_EQ(got.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << got;
		EXPECT_EQ(got.find("Connection: close"), std::string::npos) << got;
		EXPECT_NE(got.find("\npmaplookup_probe_port 111\n"), std::string::npos) << got;
	}
	close(fd);
}

TEST_F(Exporter, MoreProbesThanItTakesAreRefusedAtOnce)
{
	start({"--probe.max-in-flight=2"});
	const std::string silent = "/probe?target=10.20.0.9&program=mountd&version=3";
	const std::string two_s = "X-Prometheus-Scrape-Timeout-Seconds: 2.5\r\n";
	Answer slow[2];
	std::thread first([&] { slow[0] = get(silent, two_s); });
	std::thread second([&] { slow[1] = get(silent, two_s); });
	std::this_thread::sleep_for(std::chrono::milliseconds(500));
	const Answer third = get(silent, two_s);
	const Answer counts = get("/metrics");
	first.join();
	second.join();
	EXPECT_EQ(third.code, 503);
	EXPECT_EQ(third.body, "2 probes are in flight already (--probe.max-in-flight)\n");
	EXPECT_LT(third.seconds, 0.5);
	EXPECT_EQ(counts.code, 200);
	EXPECT_EQ(sample(counts.body, "pmaplookup_exporter_probes_in_flight"), "2");
	for (const Answer &a : slow) {
		EXPECT_EQ(a.code, 200);
		EXPECT_EQ(sample(a.body, "pmaplookup_probe_outcome{outcome=\"no_answer\"}"), "1");
	}
	const Answer after = get("/metrics");
	EXPECT_EQ(sample(after.body, "pmaplookup_exporter_probes_in_flight"), "0");
	EXPECT_EQ(sample(after.body, "pmaplookup_exporter_probes_total{outcome=\"no_answer\"}"), "2");
	EXPECT_EQ(sample(after.body, "pmaplookup_exporter_probe_duration_seconds_count"), "2");
}

TEST_F(Exporter, ManyScrapesAtOnceStayInFixedMemory)
{
	start({"--probe.max-in-flight=8"});
	const long before = resident_kib(exporter.pid);
	constexpr int scrapes = 200;
	std::vector<Answer> answers(scrapes);
	std::vector<std::thread> threads;
	const auto t0 = std::chrono::steady_clock::now();
	for (int i = 0; i < scrapes; ++i)
		threads.emplace_back([&answers, i] {
			answers[static_cast<std::size_t>(i)] =
			    get("/probe?target=10.20.1." + std::to_string(i % 250 + 1) + "&program=mountd&version=3",
			        "X-Prometheus-Scrape-Timeout-Seconds: 1.5\r\n");
		});
	long peak = before;
	while (harness::seconds_since(t0) < 1.5) {
		peak = std::max(peak, resident_kib(exporter.pid));
		std::this_thread::sleep_for(std::chrono::milliseconds(50));
	}
	for (std::thread &t : threads)
		t.join();
	const double took = harness::seconds_since(t0);
	int probed = 0, refused = 0;
	for (const Answer &a : answers) {
		EXPECT_TRUE(a.code == 200 || a.code == 503 || a.code == 0) << a.code << a.body;
		probed += a.code == 200;
		refused += a.code == 503;
	}
	// Eight probes at a time, and connections beyond the table's 24 wait in
	// the kernel's queue: some probed, some refused, none held for long.
	EXPECT_GE(probed, 8);
	EXPECT_GE(refused, 1);
	EXPECT_LT(took, 10);
	EXPECT_LT(peak - before, growth_most_kib) << "before: " << before << " KiB, peak " << peak << " KiB";
	const Answer counts = get("/metrics");
	EXPECT_EQ(sample(counts.body, "pmaplookup_exporter_probes_in_flight"), "0");
	EXPECT_EQ(sample(counts.body, "pmaplookup_exporter_probes_total{outcome=\"no_answer\"}"), std::to_string(probed));
}

TEST_F(Exporter, PromtoolPassesBothEndpoints)
{
	start();
	(void)get("/probe?target=127.0.0.1&program=mountd&version=3&ping=1");
	for (const char *path : {"/probe?target=127.0.0.1&program=0x20000099&version=3", "/metrics"}) {
		SCOPED_TRACE(path);
		const Answer a = get(path);
		ASSERT_EQ(a.code, 200);
		harness::TempFile body(a.body);
		const harness::Ran r = harness::run_program("/bin/sh", {"-c", "exec promtool check metrics <\"$0\"", body.path()});
		EXPECT_EQ(r.status, 0) << r.out << r.err;
	}
}

// --- Prometheus itself, scraping through the multi-target relabeling

// The query's one sample's value, from Prometheus's JSON answer, or "".
std::string queried(const std::string &query)
{
	std::string escaped;
	for (const char c : query) {
		char hex[4];
		(void)std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
		escaped += std::isalnum(static_cast<unsigned char>(c)) ? std::string(1, c) : std::string(hex);
	}
	const Answer a = get("/api/v1/query?query=" + escaped, "", 9090);
	static const std::regex one(R"re("result":\[\{"metric":\{[^}]*\},"value":\[[0-9.]+,"([^"]*)"\]\}\])re");
	std::smatch m;
	return std::regex_search(a.body, m, one) ? m[1].str() : "";
}

TEST_F(Exporter, PrometheusScrapesEachTargetAndReadsItBack)
{
	start();
	const std::string config = R"(global:
  scrape_interval: 1s
  scrape_timeout: 1s
scrape_configs:
  - job_name: rpc
    metrics_path: /probe
    static_configs:
      - targets: [127.0.0.1]
        labels: {case: found, program: portmapper, version: '2', ping: '1'}
      - targets: [127.0.0.1]
        labels: {case: not_registered, program: nfs, version: '4', ping: '0'}
      - targets: [127.0.0.1]
        labels: {case: stale, program: mountd, version: '3', ping: '1'}
      - targets: [10.20.0.3]
        labels: {case: silent, program: mountd, version: '3', ping: '0'}
    relabel_configs:
      - {source_labels: [__address__], target_label: __param_target}
      - {source_labels: [__param_target], target_label: instance}
      - {source_labels: [program], target_label: __param_program}
      - {source_labels: [version], target_label: __param_version}
      - {source_labels: [ping], target_label: __param_ping}
      - {target_label: __address__, replacement: '127.0.0.1:9927'}
  - job_name: exporter
    static_configs:
      - targets: ['127.0.0.1:9927']
)";
	harness::TempFile file(config);
	char storage[] = "/run/prometheus-XXXXXX";
	ASSERT_NE(mkdtemp(storage), nullptr);
	const harness::Ran checked = harness::run_program("/usr/bin/promtool", {"check", "config", file.path()});
	ASSERT_EQ(checked.status, 0) << checked.out << checked.err;
	harness::Started prometheus = harness::start_program(
	    "/usr/bin/prometheus", {"--config.file=" + file.path(), std::string("--storage.tsdb.path=") + storage,
	                            "--web.listen-address=127.0.0.1:9090", "--log.level=warn"});
	ASSERT_GT(prometheus.pid, 0);
	const struct {
		const char *want;
		const char *query;
	} reads[] = {
	    {"1", "pmaplookup_probe_success{case=\"found\"}"},
	    {"111", "pmaplookup_probe_port{case=\"found\"}"},
	    {"0", "pmaplookup_probe_success{case=\"not_registered\"}"},
	    {"1", "pmaplookup_probe_outcome{case=\"not_registered\",outcome=\"not_registered\"}"},
	    {"0", "pmaplookup_probe_success{case=\"stale\"}"},
	    {"20048", "pmaplookup_probe_port{case=\"stale\"}"},
	    {"1", "pmaplookup_probe_outcome{case=\"stale\",outcome=\"stale\",instance=\"127.0.0.1\"}"},
	    {"1", "pmaplookup_probe_outcome{case=\"silent\",outcome=\"no_answer\",instance=\"10.20.0.3\"}"},
	    {"1", "up{case=\"silent\"}"},
	    {"1", "sum(pmaplookup_exporter_probes_total{outcome=\"stale\"}) > bool 0"},
	};
	std::vector<std::string> seen(sizeof reads / sizeof *reads);
	const auto t0 = std::chrono::steady_clock::now();
	for (bool all = false; !all && harness::seconds_since(t0) < 30;) {
		std::this_thread::sleep_for(std::chrono::milliseconds(500));
		all = true;
		for (std::size_t i = 0; i < seen.size(); ++i) {
			seen[i] = queried(reads[i].query);
			all = all && seen[i] == reads[i].want;
		}
	}
	for (std::size_t i = 0; i < seen.size(); ++i)
		EXPECT_EQ(seen[i], reads[i].want) << reads[i].query;
	(void)kill(prometheus.pid, SIGTERM);
	const harness::Ran ran = harness::finish(prometheus);
	EXPECT_EQ(ran.status, 0) << ran.err;
	(void)harness::run_program("/bin/rm", {"-rf", storage});
}

} // namespace
