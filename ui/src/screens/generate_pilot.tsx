import { RouteStrip } from "./route_strip";
import { PhotoIntake } from "./intake";

export function GeneratePilot({ settings }: { settings: Record<string, unknown> }) {
  return (
    <section class="rw-card mx-auto w-full max-w-xl">
      <h2 class="mb-6 text-3xl font-black tracking-tight uppercase">Generate Pilot</h2>
      <RouteStrip settings={settings} />
      <PhotoIntake />
    </section>
  );
}
