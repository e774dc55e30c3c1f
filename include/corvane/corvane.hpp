// Corvane's C++ API for hosts and tools: the component's public classes, the values they pass,
// and the web-server host interfaces (object context, Request, Server) a host implements.
//
//   corvane::ContextScope page(corvane::MakeRef<corvane::SimpleObjectContext>(request, server));
//   auto upload = corvane::MakeRef<corvane::Tamrel>();
//   auto form = upload->Form();          // reads the whole body; throws corvane::Failure
//   form->Fields()->Item(corvane::Variant(u"title"))->Value();
#pragma once

#include "base/status.h"
#include "core/tamrel.h"
#include "model/field.h"
#include "model/file.h"
#include "platform/host/memory_request.h"
#include "platform/host/object_context.h"
#include "platform/runtime/code_page.h"
#include "platform/runtime/errors.h"
#include "platform/runtime/variant.h"
#include "stream/stream.h"
