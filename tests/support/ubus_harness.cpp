/*
 * Runs a ubus broker and an object owner on background loop threads and supplies the directory,
 * log store and descriptor count that tests use around them. Both classes finish their setup on
 * the constructing thread and start the loop thread last, setting their flag just before it. A
 * constructor that fails part way leaves the flag false and starts no thread. Teardown ends the
 * loop and joins before it touches what the thread was using.
 */
#include "ubus_harness.h"

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "platform/host/loop/poll_loop.h"

namespace portelect::test {

using namespace ubus;

// The count includes the entries "." and ".." and the descriptor opendir itself holds, so compare
// two calls rather than reading one as an absolute number. Returns -1 if the directory can't be
// opened.
int open_fd_count() {
  int n = 0;
  DIR *d = opendir("/proc/self/fd");
  if (!d) return -1;
  while (readdir(d)) ++n;
  closedir(d);
  return n;
}

TempDir::TempDir() {
  char tmpl[] = "/tmp/portelect-ubus-XXXXXX";
  if (mkdtemp(tmpl)) {
    path_ = tmpl;
    // mkdtemp creates the directory with mode 0700, which would keep other users out.
    chmod(tmpl, 0755);
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

LogSink LogLines::sink() {
  // The sink captures this, so the LogLines must outlive whoever holds the sink.
  return [this](const std::string &line) {
    std::lock_guard<std::mutex> g(mu_);
    lines_.push_back(line);
  };
}

std::vector<std::string> LogLines::lines() const {
  std::lock_guard<std::mutex> g(mu_);
  return lines_;
}

bool LogLines::contains(const std::string &text) const {
  std::lock_guard<std::mutex> g(mu_);
  for (auto &l : lines_)
    if (l.find(text) != std::string::npos) return true;
  return false;
}

BrokerThread::BrokerThread(const std::string &socket) : loop_(make_poll_loop()) {
  if (loop_->init() != 0) return;
  broker_ = std::make_unique<Broker>(*loop_, log.sink());
  if (broker_->listen(socket) != 0) return;
  listening_ = true;
  thread_ = std::thread([this] { loop_->run(); });
}

// The broker is destroyed only after the join, when the loop thread can no longer be using it, and
// before the loop it refers to. The null loop_ makes a second call return at once.
void BrokerThread::stop() {
  if (!loop_) return;
  loop_->end();
  if (thread_.joinable()) thread_.join();
  broker_.reset();
  loop_->done();
  loop_.reset();
}

namespace {
// Rebuilds the call's message attribute by attribute for use as a reply; a call without data gives
// an empty message.
BlobBuilder copy_message(const Invocation &inv) {
  BlobBuilder b;
  if (!inv.data) return b;
  BlobIter it(inv.data.data(), inv.data.len());
  BlobAttr a;
  while (it.next(a))
    if (a.raw_len() >= BLOB_HDR_LEN) b.put_attr(a);
  return b;
}
}  // namespace

std::vector<ObjectMethod> test_object_methods() {
  auto echo = [](const Invocation &inv) {
    inv.reply(copy_message(inv));
    return 0;
  };
  return {
      {"echo", {{"msg", BLOBMSG_TYPE_STRING}, {"n", BLOBMSG_TYPE_INT32}}, echo},
      {"types",
       {{"u", BLOBMSG_TYPE_UNSPEC},
        {"a", BLOBMSG_TYPE_ARRAY},
        {"t", BLOBMSG_TYPE_TABLE},
        {"s", BLOBMSG_TYPE_STRING},
        {"i64", BLOBMSG_TYPE_INT64},
        {"i32", BLOBMSG_TYPE_INT32},
        {"i16", BLOBMSG_TYPE_INT16},
        {"b", BLOBMSG_TYPE_BOOL},
        {"d", BLOBMSG_TYPE_DOUBLE}},
       echo},
      {"fail", {}, [](const Invocation &) { return int(UBUS_STATUS_INVALID_ARGUMENT); }},
      {"nodata", {}, [](const Invocation &) { return 0; }},
      {"two",
       {},
       [](const Invocation &inv) {
         BlobBuilder one, two;
         one.msg_string("part", "one");
         two.msg_string("part", "two");
         inv.reply(one);
         inv.reply(two);
         return 0;
       }},
  };
}

TestOwner::TestOwner(const std::string &socket) : loop_(make_poll_loop()) {
  if (loop_->init() != 0 || client_.connect(socket) != 0) return;
  // Registration and attach happen before the thread starts, so the client isn't used from two
  // threads during setup.
  if (client_.add_object("test", "test", test_object_methods(), &test_id_, 5000) != 0) return;
  if (client_.add_object("test.two", "test", test_object_methods(), &two_id_, 5000) != 0) return;
  if (client_.attach(*loop_, [this] { loop_->end(); }) != 0) return;
  ready_ = true;
  thread_ = std::thread([this] { loop_->run(); });
}

void TestOwner::stop() {
  if (!loop_) return;
  loop_->end();
  if (thread_.joinable()) thread_.join();
  // Closed after the join and before the loop it was attached to goes away.
  client_.close();
  loop_->done();
  loop_.reset();
}

}  // namespace portelect::test
