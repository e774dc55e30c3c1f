// The page: queued for a worker once its body is whole (at most --max-queue waiting, beyond
// that 503), then run there reading the spool, never the network. --script-timeout bounds
// the run itself, from its start.
#include <algorithm>
#include <system_error>

#include "body_request.h"
#include "content_type.h"
#include "render.h"
#include "stage_probe.h"
#include "stages.h"
#include "upload_page.h"

namespace corvane::serve {
namespace {

// What a page needs, copied so that the worker touches nothing of the connection.
struct PageJob {
  std::shared_ptr<host::Spool> spool;
  bool json;
  unsigned version;
};

// The answer of a page, and what it filed (for the access log).
struct PageOutcome {
  Response response;
  int parts = -1;
  int files = -1;
  std::string_view limit;  // the metric kind of a limit the run crossed
};

// The limit a run that failed crossed, as corvane_limit_rejections_total counts it.
std::string_view LimitCrossed(const host::PageRun&, int status) {
  if (status == 503) return MetricKindOf(RefusalKind::kScriptTimeout);
  if (status == 413) return MetricKindOf(RefusalKind::kBodyTooLarge);
  return {};
}

Response PageAnswer(const PageJob& job, const ServeOptions& o, const host::PageRun& run);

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

PageOutcome RunPage(const PageJob& job, const ServeOptions& o) {
  host::SpoolSource source(*job.spool);
  auto state = std::make_shared<host::PageState>();
  host::BodyRequest request(static_cast<std::int64_t>(job.spool->size()), source, state,
                            std::chrono::seconds(o.read_timeout));
  const host::PageSettings settings{o.read_block_size, o.script_timeout,
                                    o.limits.ToFormLimits(o.max_body)};
  const host::PageRun run = host::RunUploadPage(request, state, settings);
  const int files = run.upload.FileCount();
  return {PageAnswer(job, o, run), run.upload.FieldCount() + files, files,
          LimitCrossed(run, host::HttpStatusFor(run))};
}

Response PageAnswer(const PageJob& job, const ServeOptions& o, const host::PageRun& run) {
  const host::ResultOptions result_options{o.save_dir, "/", o.charset};
  const int status = host::HttpStatusFor(run);
  if (!job.json)
    return MakeResponse(job.version, status, host::ResultHtml(run, result_options),
                        "text/html; charset=utf-8");
  // A file that cannot be saved is reported in the answer itself, beside the others.
  return MakeResponse(job.version, status, host::ResultJson(run, result_options),
                      "application/json");
}

}  // namespace

void QueuePage(const ConnectionPtr& c) {
  ServerContext& server = c->server;
  c->phase = Phase::kPage;
  // A body that begins with another boundary than its Content-Type names is refused here, in
  // words, rather than read by the page into a failure.
  const auto type = c->exchange.request.find(http::field::content_type);
  if (type != c->exchange.request.end()) {
    std::string head(host::kBoundaryHeadBytes, '\0');
    head.resize(
        c->exchange.spool->ReadAt(0, reinterpret_cast<std::uint8_t*>(head.data()), head.size()));
    if (const auto why = host::BoundaryMismatch(Std(type->value()), head))
      return Refuse(c, Refusal::Of(RefusalKind::kBoundaryMismatch, *why));
  }
  PageJob job{c->exchange.spool, c->exchange.json, c->exchange.request.version()};
  server.metrics().Queued();
  const bool queued = server.pool().TrySubmit(
      [c, job = std::move(job), &server] {
        server.metrics().Dequeued();
        auto outcome = std::make_shared<PageOutcome>();
        const Clock::time_point start = Clock::now();
        try {
          Probe(Stage::kPage);
          const host::BudgetHold form_memory(
              server.memory(), FormMemory(job.spool->size(), server.options(), server.memory()));
          if (server.aborting()) {
            const Refusal stopped = Refusal::Of(RefusalKind::kShuttingDown,
                                                "The server stopped before this page could run.");
            outcome->response = RefusalResponse(job.version, job.json, stopped);
            outcome->limit = stopped.metric();
          } else if (!form_memory) {
            const Refusal full = Refusal::Of(RefusalKind::kFormMemoryFull,
                                             "The server's memory for forms is taken by other "
                                             "uploads; send the request again shortly.");
            outcome->response = RefusalResponse(job.version, job.json, full);
            outcome->limit = full.metric();
          } else {
            *outcome = RunPage(job, server.options());
            server.metrics().PageRan(std::chrono::duration<double>(Clock::now() - start).count(),
                                     job.spool->size());
          }
        } catch (const std::exception& e) {
          outcome->response =
              Message(job.version, job.json, 500, std::string("The page failed: ") + e.what());
        } catch (...) {
          outcome->response = Message(job.version, job.json, 500, "The page failed.");
        }
        c->Post([c, outcome] {
          c->exchange.parts = outcome->parts;
          c->exchange.files = outcome->files;
          Answer(c, std::move(outcome->response), After::kKeepAlive, outcome->limit);
        });
      },
      static_cast<std::size_t>(server.options().max_queue));
  if (!queued) {
    server.metrics().Dequeued();
    Refuse(c, Refusal::Of(RefusalKind::kQueueFull,
                          "Every page thread is busy; send the request again shortly."));
  }
}

}  // namespace corvane::serve
