#include "scan/sweep.h"

#include <algorithm>
#include <deque>
#include <map>

#include "scan/arp_reads.h"
#include "scan/lookups.h"
#include "scan/pacing.h"

namespace halvorix::scan {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How often the ARP table is read while neighbours are being looked up, so that the devices that
// answered get their attempts and name lookups early.
constexpr auto kReadEvery = 250ms;

struct job {
  std::size_t t = 0;
  int port = 0;
  bool firstPass = false;  // one of the routed sweep's first-pass attempts
};

struct attempt {
  job j;
  SteadyTime deadline;
  bool open = true;
};

// Where a link address stands in the neighbour discovery.
enum class Stage : std::uint8_t {
  kNone,     // not on a link, or decided: in the table, or swept like a routed address
  kWaiting,  // not knocked on yet
  kKnocked,  // knocked on, not in the table yet
  kAbsent,   // had every knock and its wait after the last one, and never came into the table
};

class Loop {
 public:
  Loop(const Context& ctx, const Plan& plan, const std::vector<Reach>& reach, const Options& options, Dialer& dialer)
      : ctx_(ctx),
        plan_(plan),
        options_(options),
        dialer_(dialer),
        hosts_(plan.targets.size()),
        stage_(plan.targets.size(), Stage::kNone),
        knocksMade_(plan.targets.size(), 0),
        knockedAt_(plan.targets.size()),
        firstQueued_(plan.targets.size(), false),
        secondQueued_(plan.targets.size(), false),
        arpSeen_(plan.targets.size(), false),
        now_(options.pretendNow ? options.pretendNow : std::function<SteadyTime()>(&Clock::now)),
        start_(now_()),
        clock_(std::max<std::chrono::nanoseconds>(1ns, std::chrono::nanoseconds(1s) / options.PerSecond), start_),
        window_(options.PerSecond),
        lastRead_(start_),
        lookups_(ctx, options.names, plan, kLookupSlots),
        reads_(ctx, options.readARP, [&dialer] { dialer.Wake(); }, options.pretendNow) {
    std::vector<std::size_t> routed, own;
    for (std::size_t t = 0; t < plan.targets.size(); ++t) {
      position_.emplace(plan.targets[t].addr, t);
      switch (reach[t]) {
        case Reach::kLink:
          stage_[t] = Stage::kWaiting;
          knocks_.push_back(t);
          break;
        case Reach::kOwn:
          own.push_back(t);
          break;
        case Reach::kRouted:
          routed.push_back(t);
          break;
      }
    }
    Queue(live_, own, kFirstPassPorts, firstQueued_, false);
    Queue(sweep_, routed, kFirstPassPorts, firstQueued_, true);
  }

  SweepOutcome Run() {
    auto unregister = ctx_.OnDone([this] { dialer_.Wake(); });
    while (true) {
      SteadyTime now = now_();
      if (!stopped_ && ctx_.Done()) Stop();
      if (auto read = reads_.Take()) Apply(*read);
      // Attempts whose time is up first: the last one to end may be one of them.
      Expire(now);
      if (finalRead_ && inFlight_ == 0 && live_.empty() && sweep_.empty() && !reads_.Busy()) break;
      // Then what the freed slots allow to send, then the reads: each step can change what the
      // next one finds due.
      SteadyTime wake = SteadyTime::max();
      if (!stopped_) {
        if (const auto next = Send(now)) wake = std::min(wake, *next);
      }
      now = now_();
      if (const auto due = ReadDue(now)) {
        if (*due <= now) {
          StartRead(now);
        } else {
          wake = std::min(wake, *due);
        }
      }
      const int openBefore = inFlight_;
      if (const auto next = Expire(now)) wake = std::min(wake, *next);
      // Attempts given up just now may have ended the sweep or made the last read due, which the
      // steps above decided without them: look again before sleeping.
      if (inFlight_ != openBefore) continue;
      if (const auto deadline = ctx_.Deadline(); deadline && !stopped_) wake = std::min(wake, *deadline);
      for (const auto& ended : dialer_.Wait(wake)) Ended(ended);
    }
    unregister();
    return SweepOutcome{std::move(hosts_), lookups_.Finish(), std::move(arpProblem_)};
  }

 private:
  // Puts the ports of the positions into q, port by port, each position once per list.
  void Queue(std::deque<job>& q, const std::vector<std::size_t>& ts, std::span<const int> ports,
             std::vector<bool>& queued, bool firstPass) {
    std::vector<std::size_t> todo;
    for (std::size_t t : ts) {
      if (!queued[t]) todo.push_back(t);
    }
    for (int port : ports) {
      for (std::size_t t : todo) q.push_back(job{t, port, firstPass});
    }
    for (std::size_t t : todo) queued[t] = true;
  }

  // The positions just found live: their name lookups, and the attempts they have not had.
  void Live(std::vector<std::size_t> batch) {
    std::sort(batch.begin(), batch.end());
    for (std::size_t t : batch) lookups_.Add(t);
    if (stopped_) return;
    Queue(live_, batch, kFirstPassPorts, firstQueued_, false);
    Queue(live_, batch, kSecondPassPorts, secondQueued_, false);
  }

  void Stop() {
    stopped_ = true;
    for (std::uint64_t id = 0; id < attempts_.size(); ++id) {
      if (attempts_[id].open) {
        dialer_.Abandon(id);
        attempts_[id].open = false;
      }
    }
    inFlight_ = 0;
    firstPassInFlight_ = 0;
    knocks_.clear();
    again_.clear();
    knocked_.clear();
    live_.clear();
    sweep_.clear();
  }

  // When the next ARP read is due, if one is.
  std::optional<SteadyTime> ReadDue(SteadyTime now) {
    if (finalRead_ || reads_.Busy()) return std::nullopt;
    // An ended scan still reads the table once, as it would after its sweep.
    if (stopped_) return now;
    DropDecided();
    std::optional<SteadyTime> due;
    if (!again_.empty() || !knocked_.empty()) due = lastRead_ + kReadEvery;
    if (FirstPassDone()) {
      const SteadyTime last = LastWaitEnds().value_or(now);
      due = due ? std::min(*due, last) : last;
    }
    return due;
  }

  // Every first-pass attempt of the sweep has ended and every link address had all its knocks
  // (call DropDecided first): once the last of them has had its wait, a read is the last one.
  bool FirstPassDone() const {
    return knocks_.empty() && again_.empty() && sweep_.empty() && firstPassInFlight_ == 0;
  }

  // When the wait after the latest last knock ends, if an address is still waiting.
  std::optional<SteadyTime> LastWaitEnds() const {
    if (knocked_.empty()) return std::nullopt;
    return knockedAt_[knocked_.back()] + options_.NeighbourWait;
  }

  // Forgets, at both ends of the discovery's queues, the addresses that are decided (in the table,
  // or swept without it) so that the ends show what is still open.
  void DropDecided() {
    auto open = [this](std::size_t t) { return stage_[t] == Stage::kKnocked; };
    while (!again_.empty() && !open(again_.front())) again_.pop_front();
    while (!again_.empty() && !open(again_.back())) again_.pop_back();
    while (!knocked_.empty() && !open(knocked_.back())) knocked_.pop_back();
    while (!knocks_.empty() && stage_[knocks_.front()] != Stage::kWaiting) knocks_.pop_front();
  }

  void StartRead(SteadyTime now) {
    DropDecided();
    const auto lastWait = LastWaitEnds();
    readIsFinal_ = stopped_ || (FirstPassDone() && (!lastWait || *lastWait <= now));
    lastRead_ = now;
    reads_.Start();
  }

  void Apply(ARPReads::Read& read) {
    if (readIsFinal_) finalRead_ = true;
    if (!read.table) {
      if (!arpProblem_) arpProblem_ = read.table.error();
      // Without the table nothing can be learnt about the link: what is still open gets the
      // sweep that a routed address gets.
      std::vector<std::size_t> open;
      for (std::size_t t = 0; t < stage_.size(); ++t) {
        if (stage_[t] == Stage::kWaiting || stage_[t] == Stage::kKnocked) {
          stage_[t] = Stage::kNone;
          open.push_back(t);
        }
      }
      knocks_.clear();
      again_.clear();
      knocked_.clear();
      if (!stopped_) Queue(sweep_, open, kFirstPassPorts, firstQueued_, true);
      return;
    }
    std::vector<std::size_t> batch;
    for (const auto& [ip, mac] : *read.table) {
      auto it = position_.find(ip);
      if (it == position_.end() || arpSeen_[it->second]) continue;
      const std::size_t t = it->second;
      arpSeen_[t] = true;
      stage_[t] = Stage::kNone;
      host& h = hosts_[t];
      h.mac = mac;
      h.seenBy.push_back("arp");
      if (!h.alive) {
        h.alive = true;
        batch.push_back(t);
      }
    }
    // Addresses that had every knock and their whole wait after the last, and are still not in the
    // table, are empty.
    while (!knocked_.empty() && knockedAt_[knocked_.front()] + options_.NeighbourWait <= read.started) {
      const std::size_t t = knocked_.front();
      knocked_.pop_front();
      if (stage_[t] == Stage::kKnocked) stage_[t] = Stage::kAbsent;
    }
    Live(std::move(batch));
  }

  // Sends what the clock allows; gives when the next send is due, if anything waits to be sent.
  std::optional<SteadyTime> Send(SteadyTime now) {
    while (true) {
      // An address that answered ARP before its turn needs no knock, nor another one.
      DropDecided();
      const std::optional<SteadyTime> againAt =
          again_.empty() ? std::nullopt : std::optional(knockedAt_[again_.front()] + kKnockAgain);
      const bool knockAgain = againAt && *againAt <= now;
      const bool knock = knockAgain || !knocks_.empty();
      const bool dial = inFlight_ < options_.Workers && !(live_.empty() && sweep_.empty());
      if (!knock && !dial) return againAt;
      if (!tick_) tick_ = clock_.Claim(now);
      const SteadyTime at = std::max(*tick_, window_.Open());
      if (at > now) return at;
      // Knocks first: each starts a wait for its neighbour, and the attempts fill that wait. A knock
      // that is due again comes before a first one, so that it stays about kKnockAgain after the
      // last; either way every knock counts against the pace like an attempt.
      if (knock) {
        std::deque<std::size_t>& q = knockAgain ? again_ : knocks_;
        const std::size_t t = q.front();
        q.pop_front();
        Knock(t, now);
      } else {
        std::deque<job>& q = live_.empty() ? sweep_ : live_;
        const job j = q.front();
        q.pop_front();
        const std::uint64_t id = attempts_.size();
        attempts_.push_back(attempt{j, SteadyTime::max()});
        order_.push_back(id);
        ++inFlight_;
        if (j.firstPass) ++firstPassInFlight_;
        dialer_.Begin(id, plan_.targets[j.t].addr, j.port);
        // The limit counts from the connection attempt itself, never from before it.
        attempts_[id].deadline = now_() + options_.DialTimeout;
      }
      now = now_();
      window_.Record(now);
      tick_.reset();
    }
  }

  void Knock(std::size_t t, SteadyTime now) {
    stage_[t] = Stage::kKnocked;
    knockedAt_[t] = now;
    (++knocksMade_[t] < kKnocks ? again_ : knocked_).push_back(t);
    dialer_.Knock(plan_.targets[t].addr);
  }

  // Gives up the attempts whose time is up; gives the next attempt's limit, if any is open.
  std::optional<SteadyTime> Expire(SteadyTime now) {
    while (!order_.empty()) {
      attempt& a = attempts_[order_.front()];
      if (a.open && a.deadline > now) return a.deadline;
      if (a.open) {
        dialer_.Abandon(order_.front());
        Close(a);
      }
      order_.pop_front();
    }
    return std::nullopt;
  }

  void Close(attempt& a) {
    a.open = false;
    --inFlight_;
    if (a.j.firstPass) --firstPassInFlight_;
  }

  void Ended(const Dialer::Ended& ended) {
    if (ended.id >= attempts_.size() || !attempts_[ended.id].open) return;
    attempt& a = attempts_[ended.id];
    Close(a);
    if (ended.err && !refused(ended.err)) return;
    host& h = hosts_[a.j.t];
    h.tcp = true;
    if (!ended.err) h.ports.push_back(a.j.port);
    if (!h.alive) {
      h.alive = true;
      Live({a.j.t});
    }
  }

  const Context& ctx_;
  const Plan& plan_;
  const Options& options_;
  Dialer& dialer_;

  std::vector<host> hosts_;
  std::vector<Stage> stage_;
  std::vector<int> knocksMade_;
  std::vector<SteadyTime> knockedAt_;  // the last knock
  std::vector<bool> firstQueued_, secondQueued_, arpSeen_;
  std::map<IPv4, std::size_t> position_;

  std::deque<std::size_t> knocks_;   // link addresses still to knock on, in plan order
  std::deque<std::size_t> again_;    // to knock on again, in the order of their last knocks
  std::deque<std::size_t> knocked_;  // had every knock and not yet decided, in the order of their last
  std::deque<job> live_;             // attempts on addresses known to be there
  std::deque<job> sweep_;            // the routed sweep's first-pass attempts, port by port
  std::vector<attempt> attempts_;    // by id
  std::deque<std::uint64_t> order_;  // ids in the order they began, so by their limits too
  int inFlight_ = 0;
  int firstPassInFlight_ = 0;

  std::function<SteadyTime()> now_;
  SteadyTime start_;
  PacingClock clock_;
  RateWindow window_;
  std::optional<SteadyTime> tick_;  // a tick claimed and not yet used

  SteadyTime lastRead_;
  bool readIsFinal_ = false;
  bool finalRead_ = false;
  bool stopped_ = false;
  std::optional<Error> arpProblem_;

  Lookups lookups_;
  ARPReads reads_;  // last: its task calls into dialer_ and must end first
};

}  // namespace

SweepOutcome sweep(const Context& ctx, const Plan& plan, const std::vector<Reach>& reach, const Options& options,
                   Dialer& dialer) {
  return Loop(ctx, plan, reach, options, dialer).Run();
}

}  // namespace halvorix::scan
