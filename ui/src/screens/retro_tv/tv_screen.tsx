// The picture tube: picture or static, the channel title, captions, the on-screen display and the glass.
import { mediaSrc } from "../../api";
import { pictureOf, type ScreenContent, type TvState } from "../../lib/retro_tv";
import type { Scene } from "../../types";

interface Props {
  tv: TvState;
  content: ScreenContent;
  scene: Scene | undefined;
  showTitle: string;
}

export function TvScreen({ tv, content, scene, showTitle }: Props) {
  const picture = pictureOf(scene);
  return (
    <div
      class="rw-tv-screen relative h-full w-full overflow-hidden rounded-xl shadow-[inset_0_0_30px_rgba(0,0,0,1)]"
      data-testid="tv-screen"
      data-content={content}
      style={{
        transform: tv.power ? "scale(1, 1)" : "scale(0, 0.005)",
        backgroundColor: tv.power ? "#000" : "rgba(255, 255, 255, 0.5)",
      }}
    >
      {content === "picture" && (
        <>
          {picture.kind === "video" && (
            <video
              key={picture.url}
              src={mediaSrc(picture.url)}
              autoPlay
              muted
              loop
              playsInline
              data-testid="tv-video"
              class="absolute inset-0 h-full w-full object-cover"
            />
          )}
          {picture.kind === "image" && (
            <img src={mediaSrc(picture.url)} alt="TV Content" data-testid="tv-image" class="absolute inset-0 h-full w-full object-cover" />
          )}
          {tv.titleVisible && (
            <div
              key={tv.titleRun}
              data-testid="tv-title"
              class="rw-tv-title absolute top-8 left-8 max-w-[70%] font-vt text-2xl tracking-widest text-[#eab308]/80 uppercase [text-shadow:2px_2px_0_#000] md:text-[30px]"
            >
              {showTitle}
            </div>
          )}
          {tv.captions && (
            <div
              data-testid="tv-captions"
              class="absolute bottom-6 left-1/2 flex w-[95%] -translate-x-1/2 flex-col items-center gap-1 md:w-[85%]"
            >
              <span class="-skew-x-12 bg-[#1e3a8a]/90 px-3 py-0.5 font-vt text-sm tracking-widest text-white uppercase md:text-lg">
                {scene?.title ?? ""}
              </span>
              <span class="border-x-4 border-black bg-black/85 px-4 py-1 text-center font-vt text-lg text-[#d1d5db] md:text-2xl">
                {scene?.description ?? ""}
              </span>
            </div>
          )}
        </>
      )}

      {content === "static" && (
        <div class="absolute inset-0 overflow-hidden bg-black" data-testid="tv-static">
          <div class="rw-tv-static absolute -top-1/2 -left-1/2 h-[200%] w-[200%] opacity-10" />
        </div>
      )}

      {tv.power && tv.osd !== "" && (
        <div
          data-testid="tv-osd"
          class="absolute top-8 right-8 animate-pulse font-vt text-4xl text-[#4ade80] md:text-6xl"
        >
          {tv.osd}
        </div>
      )}

      <div class="rw-broadcast-lines pointer-events-none absolute inset-0" />
      <div class="pointer-events-none absolute inset-0 shadow-[inset_0_0_120px_rgba(0,0,0,0.85)]" />
      <div
        class="pointer-events-none absolute inset-0"
        style={{ background: "radial-gradient(circle at 100% 0%, rgba(255,255,255,0.12), transparent 35%)" }}
      />
    </div>
  );
}
