// The simulator as a process and its discovery routes: health, models, classes, keys, errors.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>

#include "sim_client.h"

namespace reelwright::sim_test {
namespace {

using fakes::SimProcess;

TEST(SimProcessTest, ServesOnAFreeLoopbackPortAndStopsCleanlyOnSigintAndSigterm) {
    // A fresh process per signal, so each signal's stop is checked on its own.
    for (int signal : {SIGTERM, SIGINT}) {
        SimProcess sim;
        sim.start();
        EXPECT_GT(sim.port(), 0);
        // The base URL carries the /v1 prefix.
        EXPECT_EQ(sim.baseUrl(), "http://127.0.0.1:" + std::to_string(sim.port()) + "/v1");
        SimClient client(sim);
        EXPECT_EQ(client.get("/healthz").status, 200);
        // Exit status 0 also means the leak checker found nothing on the way out.
        EXPECT_EQ(sim.stop(signal), 0) << "signal " << signal;
        EXPECT_FALSE(sim.running());
    }
}

TEST(SimProcessTest, ATakenPortGivesAClearMessageAndANonZeroExit) {
    SimProcess first;
    first.start();
    // A second copy asks for the first one's port. Merging stderr into the pipe captures its error
    // message.
    std::string command = fakes::simBinaryPath() + " --port " + std::to_string(first.port()) + " 2>&1";
    FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string output;
    char buf[256];
    while (fgets(buf, sizeof buf, p)) output += buf;
    // pclose returns a wait status. WIFEXITED rules out death by a signal before the exit code is
    // read.
    int status = pclose(p);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 0);
    EXPECT_NE(output.find("cannot listen on 127.0.0.1:" + std::to_string(first.port())), std::string::npos) << output;
    EXPECT_NE(output.find("already in use"), std::string::npos) << output;
    // The first one is unharmed.
    SimClient client(first);
    EXPECT_EQ(client.get("/v1/healthz").status, 200);
}

TEST(SimProcessTest, PrintsAConnectLinkCarryingItsAddressAndKey) {
    // exec: the pid the shell reports is the simulator's own, not a subshell's it would outlive.
    std::string command = "exec " + fakes::simBinaryPath() + " --port 0 --key 's3cret key' 2>/dev/null";
    // Read the two start-up lines, then stop it by its own pid.
    FILE* p = popen((command + " & echo pid=$!").c_str(), "r");
    // The key holds a space and is quoted for the shell. The link must carry it percent-encoded as
    // %20.
    ASSERT_NE(p, nullptr);
    std::string lines;
    char buf[512];
    int pid = 0;
    int seen = 0;
    // The pid line does not count toward the two output lines, so the loop stops after two
    // simulator lines, however they interleave with the echo.
    while (seen < 2 && fgets(buf, sizeof buf, p)) {
        std::string line = buf;
        if (line.rfind("pid=", 0) == 0) {
            pid = std::stoi(line.substr(4));
            continue;
        }
        lines += line;
        ++seen;
    }
    ASSERT_GT(pid, 0);
    // The simulator runs in the background, so it is signalled by pid before the pipe is closed,
    // or it would keep running.
    kill(pid, SIGTERM);
    pclose(p);
    auto at = lines.find("listening on http://127.0.0.1:");
    ASSERT_NE(at, std::string::npos) << lines;
    std::string port = lines.substr(at + 30, lines.find('\n', at) - at - 30);
    EXPECT_NE(lines.find("connect link: http://127.0.0.1:" + port + "/connect#k=s3cret%20key&m=quorvel/auto&n=reelwright"),
              std::string::npos)
        << lines;
}

TEST(SimProcessTest, RejectsUnknownFlagsAndBadFaultValues) {
    // The cases are an unknown flag, then three known flags given values they reject. Each must
    // exit with status 2 and print usage.
    for (const char* args : {"--bogus", "--makes explode", "--without nowhere", "--latency soon"}) {
        std::string command = fakes::simBinaryPath() + " --port 0 " + args + " 2>&1";
        FILE* p = popen(command.c_str(), "r");
        ASSERT_NE(p, nullptr);
        std::string output;
        char buf[256];
        while (fgets(buf, sizeof buf, p)) output += buf;
        int status = pclose(p);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << args;
        EXPECT_NE(output.find("usage: reelwright-runtime-sim"), std::string::npos) << args;
    }
}

TEST(SimHealthTest, EveryHealthRouteAnswers2xx) {
    SimProcess sim;
    sim.start();
    SimClient client(sim);
    // All four paths, with and without /v1, are served as health probes.
    for (const char* path : {"/healthz", "/health", "/ready", "/v1/healthz"}) {
        Reply r = client.get(path);
        EXPECT_EQ(r.status, 200) << path;
        EXPECT_EQ(r.body["status"], "ok") << path;
    }
    // All four requests fall under one "health" tally.
    EXPECT_EQ(sim.requestCount("health"), 4);
}

TEST(SimModelsTest, ListsRuntimeModesWithTheirQuorvelObjects) {
    SimProcess sim;
    sim.start();
    SimClient client(sim);
    Reply r = client.get("/v1/models");
    ASSERT_EQ(r.status, 200);
    const Json& data = r.body["data"];
    ASSERT_TRUE(data.is_array());
    std::map<std::string, Json> byId;
    for (const auto& row : data) {
        std::string id = row["id"];
        // Every listed id is either the bare name or starts with the "quorvel/" prefix.
        EXPECT_TRUE(id == "quorvel" || id.rfind("quorvel/", 0) == 0) << id;
        ASSERT_TRUE(row["quorvel"].is_object()) << id;
        byId[id] = row;
    }
    // These seven modes must be present; extra ids are allowed.
    for (const char* id : {"quorvel/auto", "quorvel/text", "quorvel/vision", "quorvel/image", "quorvel/video",
                           "quorvel/cluster", "quorvel/speech"})
        ASSERT_TRUE(byId.count(id)) << id;
    EXPECT_EQ(byId["quorvel/vision"]["quorvel"]["class"], "vision");
    EXPECT_EQ(byId["quorvel/vision"]["quorvel"]["availability"], "ready");
    EXPECT_EQ(byId["quorvel/auto"]["quorvel"]["class"], "detect");
    EXPECT_EQ(byId["quorvel/cluster"]["quorvel"]["disposition"], "cluster");
    // Images can ride chat, but video only has its native /v1/videos route.
    EXPECT_EQ(byId["quorvel/image"]["quorvel"]["chat_carrier"], true);
    EXPECT_EQ(byId["quorvel/video"]["quorvel"]["chat_carrier"], false);
    EXPECT_EQ(byId["quorvel/video"]["quorvel"]["routes"], Json::parse(R"([{"path":"/v1/videos"}])"));
    EXPECT_EQ(byId["quorvel/speech"]["quorvel"]["availability"], "unavailable");
    EXPECT_TRUE(byId["quorvel/speech"]["quorvel"]["why"].is_string());
    // 1048576 is 2^20.
    EXPECT_EQ(byId["quorvel/text"]["context_window"], 1048576);
}

TEST(SimClassesTest, DescribesEachClassAndFollowsTheRoutesThisBuildServes) {
    SimProcess sim;
    sim.start();
    SimClient client(sim);
    // The lambda refetches on each call, so every fault change is seen, and keys the rows by class
    // name.
    auto classes = [&] {
        Reply r = client.get("/v1/quorvel/classes");
        EXPECT_EQ(r.status, 200);
        std::map<std::string, Json> out;
        for (const auto& c : r.body["classes"]) out[c["class"]] = c;
        return out;
    };
    auto c = classes();
    // Exactly eleven classes are described.
    EXPECT_EQ(c.size(), 11u);
    EXPECT_EQ(c["image"]["availability"], "ready");
    EXPECT_EQ(c["image"]["chat_carrier"], true);
    EXPECT_EQ(c["image"]["routes"],
              Json::parse(R"([{"path":"/v1/chat/completions"},{"path":"/v1/images/generations"}])"));
    EXPECT_EQ(c["video"]["routes"], Json::parse(R"([{"path":"/v1/videos"}])"));
    EXPECT_EQ(c["music"]["availability"], "unavailable");
    EXPECT_TRUE(c["music"]["reason"].is_string());

    // A build without native routes: stills ride chat, clips have no route at all.
    sim.setFaults({{"without", {"native"}}});
    // With native routes gone, image keeps only chat, video lists no route, and the images route
    // answers 404.
    c = classes();
    EXPECT_EQ(c["image"]["routes"], Json::parse(R"([{"path":"/v1/chat/completions"}])"));
    EXPECT_EQ(c["video"]["routes"], Json::array());
    EXPECT_EQ(client.post("/v1/images/generations", {{"prompt", "x"}}).status, 404);

    // An override changes what one class says about itself.
    sim.setFaults({{"without", {"native"}}, {"classOverrides", {{"image", {{"chat_carrier", false}}}}}});
    // The override flips image's chat_carrier to false.
    c = classes();
    EXPECT_EQ(c["image"]["chat_carrier"], false);
    // Once image no longer rides chat, a chat request for an image is refused with 409.
    Reply refused = client.post("/v1/chat/completions", chatBody("quorvel/image", "a still please"));
    EXPECT_EQ(refused.status, 409);
    EXPECT_EQ(refused.body["error"]["code"], "class_carrier_unsupported");
}

TEST(SimKeyTest, WithAKeyEveryRuntimeRouteButTheOriginProbesNeedsIt) {
    SimProcess sim;
    sim.start({"--key", "k-123"});
    struct Case {
        std::string key;
        int status;
        std::string code;
    };
    // "k-1234" extends the real key by one character, so a key must match exactly, not by prefix.
    // A missing key gets its own code.
    for (const Case& c : std::vector<Case>{{"", 401, "missing_api_key"},
                                           {"wrong", 401, "invalid_api_key"},
                                           {"k-1234", 401, "invalid_api_key"},
                                           {"k-123", 200, ""}}) {
        SimClient client(sim, c.key);
        for (const char* path : {"/v1/models", "/v1/quorvel/classes", "/v1/quorvel/transforms", "/v1/healthz",
                                 "/v1/jobs/job_x/makes"}) {
            // The jobs path may answer 404 once the key passes, so the passing case only checks
            // for "not 401".
            Reply r = client.get(path);
            if (c.status == 200) {
                EXPECT_NE(r.status, 401) << path << " key " << c.key;
                continue;
            }
            EXPECT_EQ(r.status, c.status) << path << " key " << c.key;
            EXPECT_EQ(r.body["error"]["code"], c.code) << path;
            // No fix of its own, so the client offers its key hints.
            EXPECT_FALSE(r.body.contains("quorvel")) << path;
        }
        Reply chat = client.post("/v1/chat/completions", chatBody("quorvel/text", "hello"));
        // Chat follows the same rule as the GET routes, while /healthz stays open whatever key is
        // sent.
        EXPECT_EQ(chat.status, c.status == 200 ? 200 : 401) << c.key;
        EXPECT_EQ(client.get("/healthz").status, 200) << "origin probes stay open";
    }
    // The bearer word is case-insensitive, as clients normalise it differently.
    httplib::Client raw("127.0.0.1", sim.port());
    // A lowercase "bearer" is accepted.
    auto r = raw.Get("/v1/models", {{"Authorization", "bearer k-123"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
}

TEST(SimErrorsTest, UnknownRoutesAnswer404WithoutAMessageAndBadBodiesAnswer400) {
    SimProcess sim;
    sim.start();
    SimClient client(sim);
    Reply missing = client.get("/v1/not/a/route");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body["error"]["code"], "not_found");
    // The 404 carries only a code, with no message field.
    EXPECT_FALSE(missing.body["error"].contains("message"));

    struct Case {
        std::string path, body;
    };
    for (const Case& c : std::vector<Case>{{"/v1/chat/completions", "not json"},
                                           {"/v1/chat/completions", R"({"model":"quorvel/text"})"},
                                           {"/v1/chat/completions", R"({"messages":[]})"},
                                           {"/v1/images/generations", R"({"model":"quorvel/image"})"},
                                           {"/v1/videos", R"({"prompt":"   "})"},
                                           {"/v1/jobs", R"({"kind":"best_of_n","messages":[]})"},
                                           {"/v1/jobs", "[]"}}) {
        // The cases are a non-JSON body, missing or empty messages, an image request without a
        // prompt, a whitespace-only prompt, a job with no messages, and an array instead of an
        // object. Each must answer 400 invalid_request with a message.
        Reply r = client.postRaw(c.path, c.body);
        EXPECT_EQ(r.status, 400) << c.path << " " << c.body;
        EXPECT_EQ(r.body["error"]["code"], "invalid_request") << c.path;
        EXPECT_TRUE(r.body["error"]["message"].is_string()) << c.path;
    }
}

}  // namespace
}  // namespace reelwright::sim_test
