/*
 * Assembles a controller for one test and offers the steps that tests share. startController()
 * passes deps() to the controller, listens for field changes and starts it; connect() then plays a
 * peer arriving at the server; mark() and calls() narrow the log to what one step caused. Work
 * posted to the executor waits until the test runs it. Values the start-up reads have to be put
 * into the fakes before startController().
 */
#pragma once
// The controller over a fake of every port and the manual executor. The services the sessions share
// are the real ones over their own fakes; the controller only wires their change callbacks.
#include <gtest/gtest.h>

#include "app/controller/controller_fakes.hpp"
#include "app/controller/host_controller.hpp"
#include "base/manual_executor.hpp"
#include "fakes/fake_audio_output.hpp"
#include "fakes/fake_keyboard_layout_source.hpp"
#include "fakes/fake_workspace.hpp"
#include "session/session_fakes.hpp"

namespace kestrune::testing {

using namespace std::chrono_literals;

class ControllerFixture : public ::testing::Test {
  public:
    // The member initializers have run by now, so the fakes used here already exist.
    ControllerFixture() {
        services.layoutReader = std::make_shared<KeyboardLayoutReader>(
            layouts, main, LanguageCodes::fromJSON(R"({"639-3":[{"alpha_3":"eng","alpha_2":"en"}]})"));
        services.apps = AppCatalog::create(main, workspace, "org.orvellan.quorvale.host");
        services.appMonitor = FrontmostAppMonitor::create(main, workspace);
        services.audio = std::make_shared<SystemAudio>(audioOutput);
        services.streamer = streamer;
    }

    // The lambdas capture the fixture, so whatever holds these dependencies must not outlive it.
    HostDeps deps() {
        HostDeps d;
        d.main = &main;
        d.server = server;
        // Sessions are numbered in the order they are made: the list is empty for the first, which
        // becomes "s1", and the next is "s2". The peer is ignored, which is why connect() can pass
        // a null one.
        d.makeSession = [this](std::shared_ptr<PeerConnection>, HostServices s) {
            made.push_back(
                std::make_shared<FakeSession>(log, "s" + std::to_string(made.size() + 1), std::move(s)));
            return made.back();
        };
        d.services = services;
        d.makeRemoteAccess = [this](RemoteAccessOwner owner) {
            // Also kept in the fixture, so remote is null until the controller calls this factory.
            remote = std::make_shared<FakeRemoteAccess>(log, std::move(owner));
            return remote;
        };
        d.status = status;
        d.keepAwake = keepAwake;
        d.confirmation = confirmation;
        d.permissionGuide = std::make_shared<FakePanel>(log, "permissionGuide");
        d.codePanel = std::make_shared<FakePanel>(log, "codePanel");
        d.makePairingCode = [this] {
            // Goes round the list: with two codes the draws give 123456, 654321, 123456 and so on.
            // An empty list gives a fixed code and avoids a remainder by zero.
            return codes.empty() ? std::string("000000") : codes[codeIndex++ % codes.size()];
        };
        d.saveIdentity = [this](const HostIdentity& identity) {
            log.add("identity.save " + identity.hostID);
            // Reports success without storing anything; a later load would still return the
            // identity below.
            return true;
        };
        d.permissions = permissions;
        d.loginItem = loginItem;
        d.settings = settings;
        d.loadIdentity = [this] {
            log.add("identity.loadOrCreate");
            // A known ID and secret, so a test can tell whether the controller has since replaced
            // either of them.
            return HostIdentity{"HOST-1", SecureBytes(32, 7)};
        };
        d.hostName = [this] {
            log.add("hostName");
            return std::string("Desk");
        };
        d.detectApplicationsFolder = [this] {
            log.add("detectApplicationsFolder");
            return true;
        };
        return d;
    }

    void startController() {
        controller = HostController::create(deps());
        // Set between create() and start(), so the changes made during start-up are recorded too.
        controller->onFieldChange = [this](std::string_view field) { changes.emplace_back(field); };
        controller->start();
    }

    // A ready peer from the session listener.
    std::shared_ptr<FakeSession> connect() {
        // Relies on the controller having set onClient and making the session within this call;
        // otherwise made.back() would be an earlier session, or invalid on an empty list.
        server->onClient(nullptr);
        return made.back();
    }
    std::shared_ptr<FakeSession> connectPrimary(const std::string& name) {
        auto s = connect();
        s->hello(name);
        return s;
    }
    // Log entries and field changes from now on.
    void mark() {
        // The log itself is not emptied, so log.count() still covers the whole test while calls()
        // begins here. The field changes are really dropped.
        logMark = log.entries().size();
        changes.clear();
    }
    std::vector<std::string> calls() const { return log.since(logMark); }

    ManualExecutor main;
    // Declared before the fakes, whose initializers take a reference to it.
    CallLog log;
    std::size_t logMark = 0;
    std::vector<std::string> changes;
    std::shared_ptr<FakeServer> server = std::make_shared<FakeServer>(log);
    std::shared_ptr<FakeRemoteAccess> remote;  // made at start-up
    std::shared_ptr<FakeStatus> status = std::make_shared<FakeStatus>(log);
    std::shared_ptr<FakePowerKeeper> keepAwake = std::make_shared<FakePowerKeeper>(log);
    std::shared_ptr<FakeConfirmation> confirmation = std::make_shared<FakeConfirmation>(log);
    std::vector<std::string> codes{"123456", "654321"};
    std::size_t codeIndex = 0;
    std::shared_ptr<FakePermissions> permissions = std::make_shared<FakePermissions>(log);
    std::shared_ptr<FakeLoginItem> loginItem = std::make_shared<FakeLoginItem>(log);
    std::shared_ptr<FakeSettings> settings = std::make_shared<FakeSettings>(log);

    // These four are made without the log, so what the shared services do with them adds nothing
    // to calls().
    std::shared_ptr<FakeLayoutSource> layouts = std::make_shared<FakeLayoutSource>();
    std::shared_ptr<FakeWorkspace> workspace = std::make_shared<FakeWorkspace>();
    std::shared_ptr<FakeAudioOutput> audioOutput = std::make_shared<FakeAudioOutput>();
    std::shared_ptr<FakeSessionStreamer> streamer = std::make_shared<FakeSessionStreamer>();
    HostServices services;

    std::vector<std::shared_ptr<FakeSession>> made;
    // Declared last and so destroyed first, releasing the fixture's hold on the controller while
    // the executor, log and fakes it works with still exist.
    std::shared_ptr<HostController> controller;
};

}  // namespace kestrune::testing
