#include "engine/mapping.h"

#include "engine/node.h"

namespace zelt::engine {

using asio::ip::tcp;

Mapping::Mapping(Node* node, std::string peer, std::string target)
    : node_(node), peer_(std::move(peer)), target_(std::move(target)), listener_(node->io()) {}

std::error_code Mapping::Listen(const tcp::endpoint& endpoint) {
  return listener_.Listen(endpoint);
}

void Mapping::Start() {
  // Weak: the listener keeps its handler, and a mapping must not keep itself alive.
  std::weak_ptr<Mapping> weak = shared_from_this();
  listener_.Start([weak](tcp::socket s) {
    auto self = weak.lock();
    if (!self || self->closed_) return;
    self->node_->OpenStream(self, std::move(s));
  });
}

void Mapping::Close() {
  closed_ = true;
  listener_.Close();
  std::error_code ec;
  for (auto& s : waiting_) s->close(ec);
  waiting_.clear();
  auto pipes = std::move(pipes_);
  for (auto& [id, p] : pipes) p->Close();
}

void Mapping::AddWaiting(const std::shared_ptr<tcp::socket>& local) { waiting_.insert(local); }

void Mapping::RemoveWaiting(const std::shared_ptr<tcp::socket>& local) { waiting_.erase(local); }

void Mapping::AddPipe(std::shared_ptr<tcp::socket> local, tcp::socket remote, size_t* counter) {
  waiting_.erase(local);
  if (closed_) return;
  uint64_t id = next_id_++;
  ++*counter;
  std::weak_ptr<Mapping> weak = shared_from_this();
  pipes_[id] = StreamPipe::Start(std::move(*local), std::move(remote), "", "", [weak, id, counter] {
    --*counter;
    if (auto m = weak.lock()) m->pipes_.erase(id);
  });
}

}  // namespace zelt::engine
