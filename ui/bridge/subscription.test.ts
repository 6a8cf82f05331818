import { describe, expect, it, vi } from "vitest";
import { keepWhileMounted } from "./subscription";

describe("keepWhileMounted", () => {
  it.each([
    ["after the registration settled", true],
    ["before the registration settled", false],
  ])("a cleanup %s removes the listener exactly once", async (_, settleFirst) => {
    const stop = vi.fn();
    let settle: (unlisten: () => void) => void = () => undefined;
    const cleanup = keepWhileMounted(new Promise((resolve) => (settle = resolve)));
    if (settleFirst) {
      settle(stop);
      await Promise.resolve();
      cleanup();
    } else {
      cleanup();
      settle(stop);
      await Promise.resolve();
    }
    await Promise.resolve();
    expect(stop).toHaveBeenCalledTimes(1);
  });

  it("reports a failed registration only while mounted", async () => {
    const onError = vi.fn();
    keepWhileMounted(Promise.reject(new Error("no events")), onError);
    const cleanup = keepWhileMounted(Promise.reject(new Error("late")), onError);
    cleanup();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(onError.mock.calls.map(([error]) => (error as Error).message)).toEqual(["no events"]);
  });
});
