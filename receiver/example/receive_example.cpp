// A small main application's receiver, built against the installed library: takes the
// share a hand-off link names, prints it, and consumes it.
//
//   receive-example 'zarvo://share?manifest=...'
#include <cstdio>

#include <zarvo/receiver.h>

int main(int argc, char* argv[]) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: receive-example LINK\n");
    return 1;
  }
  std::expected<zarvo::ReceivedShare, zarvo::Error> share = zarvo::receiveShare(argv[1]);
  if (!share) {
    std::fprintf(stderr, "refused or failed: %s\n", share.error().message().c_str());
    return share.error().kind() == zarvo::Error::Kind::refusal ? 2 : 1;
  }
  for (const zarvo::SharedFile& file : share->files) {
    std::printf("file %s%s\n", file.path.c_str(), file.storedCopy ? " (stored copy)" : "");
  }
  for (const std::string& text : share->texts) std::printf("text %s\n", text.c_str());
  for (const std::string& link : share->links) std::printf("url %s\n", link.c_str());
  std::expected<std::vector<std::string>, zarvo::Error> consumed = zarvo::consumeShare(*share);
  if (!consumed) {
    std::fprintf(stderr, "not consumed: %s\n", consumed.error().message().c_str());
    return 1;
  }
  std::printf("consumed %zu files\n", consumed->size());
  return 0;
}
