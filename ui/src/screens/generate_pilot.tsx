import { RouteStrip } from "./route_strip";
import { PhotoIntake } from "./intake";

interface Props {
  settings: Record<string, unknown>;
  fallbacks?: Record<string, unknown> | null;
}

export function GeneratePilot({ settings, fallbacks }: Props) {
  return (
    <section class="rw-card mx-auto w-full max-w-xl">
      <h2 class="mb-6 text-3xl font-black tracking-tight uppercase">Generate Pilot</h2>
      <RouteStrip settings={settings} fallbacks={fallbacks} />
      <PhotoIntake />
    </section>
  );
}
