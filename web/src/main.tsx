import { render } from "preact";
import { windowLabel } from "./host";
import { PageRoot } from "./page/PageRoot";
import "./styles/page.css";

const container = document.getElementById("root");
if (container) render(<PageRoot label={windowLabel()} />, container);
