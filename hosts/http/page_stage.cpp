// The page: queued for a worker once its body is whole (at most --max-queue waiting, beyond
// that 503), then run there reading the spool, never the network. --script-timeout bounds
// the run itself, from its start.
#include "page_stage.h"

#include <algorithm>
#include <memory>
#include <system_error>
#include <thread>

#include "answers.h"
#include "body_request.h"
#include "content_type.h"
#include "corvane/settings.hpp"
#include "gateway_stage.h"
#include "render.h"
#include "stage_probe.h"
#include "upload_page.h"

namespace corvane::serve {
namespace {

// The limit a run that failed crossed, as corvane_limit_rejections_total counts it.
std::string_view LimitCrossed(const host::PageRun& run, int status) {
  if (status == 503) return MetricKindOf(RefusalKind::kScriptTimeout);
  if (status != 413 || !run.failure) return {};
  const std::optional<FormLimit> limit = FormLimitOf(run.failure->number());
  if (!limit) return MetricKindOf(RefusalKind::kBodyTooLarge);
  switch (*limit) {
    case FormLimit::kParts:
      return MetricKindOf(RefusalKind::kTooManyParts);
    case FormLimit::kFiles:
      return MetricKindOf(RefusalKind::kTooManyFiles);
    case FormLimit::kPartHeader:
      return MetricKindOf(RefusalKind::kPartHeaderTooLarge);
    case FormLimit::kFileSize:
      return MetricKindOf(RefusalKind::kFileTooLarge);
    case FormLimit::kFieldSize:
      return MetricKindOf(RefusalKind::kFieldTooLarge);
    case FormLimit::kFieldsSize:
      return MetricKindOf(RefusalKind::kFieldsTooLarge);
  }
  return {};
}

// Writes a result into its spool as it is made.
class SpoolSink : public report::Sink {
 public:
  explicit SpoolSink(host::Spool& spool) : spool_(spool) {}
  void Write(std::string_view text) override {
    spool_.Append(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  }

 private:
  host::Spool& spool_;
};

// The answer of a run: its head, and its body written into a spool of its own.
void PageAnswer(const PageJob& job, ServerContext& server, const host::PageRun& run,
                PageOutcome& outcome);

// What a page over a body of `body_bytes` may hold in memory for the form's texts (two bytes a
// character): they come from the body, and --max-fields-size bounds them. Held from the budget
// the spools share while the page runs; a budget smaller than that is given whole to one page.
std::size_t FormMemory(std::uint64_t body_bytes, const ServeOptions& o,
                       const host::MemoryBudget& budget) {
  std::uint64_t texts = body_bytes;
  if (o.limits.max_fields_size > 0)
    texts = std::min(texts, static_cast<std::uint64_t>(o.limits.max_fields_size));
  return static_cast<std::size_t>(std::min<std::uint64_t>(2 * texts, budget.limit()));
}

// How long a page waits for the memory its form may take when other pages hold it: they end
// soon, and a page that waits costs a page thread, not a refusal.
constexpr auto kFormMemoryWait = std::chrono::seconds(10);

// The form's memory, held from the budget: waited for a moment when the budget is short, given
// up on when the server stops (the hold then holds nothing).
std::unique_ptr<host::BudgetHold> HoldFormMemory(const PageJob& job, ServerContext& server) {
  const std::size_t n = FormMemory(job.spool->size(), server.options(), server.memory());
  const Clock::time_point until = Clock::now() + kFormMemoryWait;
  for (;;) {
    auto hold = std::make_unique<host::BudgetHold>(server.memory(), n);
    if (*hold || server.aborting() || Clock::now() >= until) return hold;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

PageOutcome RunPage(const PageJob& job, ServerContext& server) {
  const ServeOptions& o = server.options();
  const Clock::duration read_timeout = server.deadlines().read;
  host::SpoolSource source(*job.spool);
  auto state = std::make_shared<host::PageState>();
  host::BodyRequest request(
      static_cast<std::int64_t>(job.spool->size()), source, state,
      // The spool is whole: its reads never wait, whatever the deadline.
      std::max(std::chrono::seconds(1), std::chrono::ceil<std::chrono::seconds>(read_timeout)),
      job.spool);
  // The list was checked at start (main); parsing a few entries costs nothing beside a page.
  std::string error;
  const std::optional<host::AcceptTypes> accept = host::AcceptTypes::Parse(o.accept_types, error);
  const host::PageSettings settings{o.read_block_size, o.script_timeout,
                                    o.limits.ToFormLimits(o.max_body),
                                    accept && !accept->takes_all() ? &*accept : nullptr};
  const host::PageRun run = host::RunUploadPage(request, state, settings);
  PageOutcome outcome;
  outcome.files = run.upload.FileCount();
  outcome.parts = run.upload.FieldCount() + outcome.files;
  outcome.limit = LimitCrossed(run, host::HttpStatusFor(run));
  PageAnswer(job, server, run, outcome);
  return outcome;
}

void PageAnswer(const PageJob& job, ServerContext& server, const host::PageRun& run,
                PageOutcome& outcome) {
  const ServeOptions& o = server.options();
  host::ResultOptions result_options{o.save_dir, "/", o.charset};
  const int status = host::HttpStatusFor(run);
  // A form that was read goes on: its files to the store, the form to the application, whose
  // answer (or the failure to store or to reach it) is the answer. A form that was not read is
  // answered as always, and nothing of it is kept.
  gateway::Gateway* gateway = server.gateway();
  if (gateway && job.client && status == 200) {
    gateway::Delivery delivery = gateway->Deliver(run.upload, *job.client, job.json, o.charset);
    if (delivery.reply) {
      outcome.response = ReplyResponse(job.version, *delivery.reply);
      return;
    }
    for (const auto& stored : delivery.stored) {
      result_options.stored.push_back(stored ? stored->Json() : std::string());
      result_options.stored_shown.push_back(stored ? stored->Shown() : std::string());
    }
    if (gateway->stores()) result_options.save_dir.clear();
  }
  outcome.body = std::make_shared<host::Spool>(static_cast<std::size_t>(o.spool_memory),
                                               o.spool_dir, &server.memory());
  SpoolSink sink(*outcome.body);
  report::SinkWriter out(sink);
  // A file that cannot be saved is reported in the answer itself, beside the others.
  if (job.json)
    host::WriteResultJson(out, run, result_options);
  else
    host::WriteResultHtml(out, run, result_options);
  out.Flush();
  outcome.response = MakeResponse(job.version, status, std::string(),
                                  job.json ? "application/json" : "text/html; charset=utf-8");
}

}  // namespace

std::optional<Refusal> BoundaryRefusal(const RequestHead& head, const host::Spool& spool) {
  const auto type = head.find(http::field::content_type);
  if (type == head.end()) return std::nullopt;
  std::string start(host::kBoundaryHeadBytes, '\0');
  start.resize(spool.ReadAt(0, reinterpret_cast<std::uint8_t*>(start.data()), start.size()));
  if (const auto why = host::BoundaryMismatch(Std(type->value()), start))
    return Refusal::Of(RefusalKind::kBoundaryMismatch, *why);
  return std::nullopt;
}

bool QueuePage(ServerContext& server, PageJob job, std::function<void(PageOutcome)> done) {
  server.metrics().Queued();
  const bool queued = server.pool().TrySubmit(
      [job = std::move(job), done = std::move(done), &server] {
        server.metrics().Dequeued();
        PageOutcome outcome;
        const Clock::time_point start = Clock::now();
        try {
          Probe(Stage::kPage);
          const std::unique_ptr<host::BudgetHold> form_memory = HoldFormMemory(job, server);
          if (server.aborting()) {
            const Refusal stopped = Refusal::Of(RefusalKind::kShuttingDown,
                                                "The server stopped before this page could run.");
            outcome.response = RefusalResponse(job.version, job.json, stopped);
            outcome.limit = stopped.metric();
          } else if (!*form_memory) {
            const Refusal full = Refusal::Of(RefusalKind::kFormMemoryFull,
                                             "The server's memory for forms is taken by other "
                                             "uploads; send the request again shortly.");
            outcome.response = RefusalResponse(job.version, job.json, full);
            outcome.limit = full.metric();
          } else {
            outcome = RunPage(job, server);
            server.metrics().PageRan(std::chrono::duration<double>(Clock::now() - start).count(),
                                     job.spool->size());
          }
        } catch (const std::system_error& e) {
          // The answer's spool could not be written: the server's trouble, in words.
          outcome = PageOutcome{};
          const Refusal refusal = SpoolRefusal(e, "The answer could not be kept: ");
          outcome.response = RefusalResponse(job.version, job.json, refusal);
          outcome.limit = refusal.metric();
        } catch (const std::exception& e) {
          outcome = PageOutcome{};
          outcome.response = RefusalResponse(
              job.version, job.json,
              Refusal::Of(RefusalKind::kPageFailed, std::string("The page failed: ") + e.what()));
        } catch (...) {
          outcome = PageOutcome{};
          outcome.response = RefusalResponse(
              job.version, job.json, Refusal::Of(RefusalKind::kPageFailed, "The page failed."));
        }
        done(std::move(outcome));
      },
      static_cast<std::size_t>(server.options().max_queue));
  if (!queued) server.metrics().Dequeued();
  return queued;
}

}  // namespace corvane::serve
