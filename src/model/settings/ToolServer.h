#pragma once

// The AI tool server as start-up sees it.
class ToolServer {
public:
    virtual ~ToolServer() = default;
    // Starts or stops the loopback server as its settings say.
    virtual void applySettings() = 0;
};
