-- wrk: POST the body in $BENCH_BODY with the Content-Type in $BENCH_TYPE to every connection.
local f = assert(io.open(os.getenv("BENCH_BODY"), "rb"))
wrk.method = "POST"
wrk.body = f:read("*a")
f:close()
wrk.headers["Content-Type"] = os.getenv("BENCH_TYPE")
